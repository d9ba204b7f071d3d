// Startup reports and the device identifier they carry, sent to real servers on loopback. The
// Windows backend runs here against a stand-in "reg" first on PATH.
#include "app/services/telemetry_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include "app/config/app_config.h"
#include "app/platform/system_tools_windows.h"
#include "app/vantrel/api_endpoints.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tests/support/tool_stubs.h"
#include "tests/support/stored_reports.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::Response;
using testsupport::runTask;
using vantrel::ApiEndpoints;

// The braces and capitals are part of the identifier: the first test expects them unchanged in
// deviceId.
const QString kMachineReport = QStringLiteral(
    "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient\r\n"
    "    MachineId    REG_SZ    {7C4E1A90-2B3D-4F5E-8A1B-0C9D8E7F6A5B}\r\n\r\n");
const QString kNoValue =
    QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n");

// Runs a real update server on loopback for each test and makes it the configured base. Tests that
// must see raw bytes, connections or a silent peer point ApiEndpoints at a LoopbackHttpServer
// instead; tests about what arrives read back what the server stored.
class StartupReportTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    QDir().mkpath(releases());
    server = std::make_unique<updateserver::UpdateServer>(releases());
    server->setRequestLog([](const QString&) {});
    // Port 0 lets the system pick a free port; listenOn returns the one chosen, and it becomes
    // part of base.
    base = QStringLiteral("http://127.0.0.1:%1")
               .arg(server->listenOn(QHostAddress(QHostAddress::LocalHost), 0));
    // The endpoints are process-wide and TelemetryService is given no address, so this must run
    // before a report is sent.
    ApiEndpoints::configure({base});
  }
  void TearDown() override {
    // Clears the list so that no later test in this process inherits the address of a server that
    // goes away with this fixture.
    ApiEndpoints::configure({});
    LauncherFixture::TearDown();
  }

  QString releases() const { return env.root() + "/releases"; }
  QList<updateserver::StartupReports::Entry> stored() const {
    return testsupport::storedReports(releases(), server.get());
  }
  QString deviceIdFile() const { return env.launcherRoot() + "/device_id"; }
  // Adds 1 for each log line holding the level mark followed by the text. With an empty text the
  // pattern is just "[WARN] ", so warnings("") counts warnings of any kind.
  int warnings(const QString& text) const {
    int count = 0;
    for (const QString& line : logLines()) count += line.contains("[WARN] " + text);
    return count;
  }

  testsupport::ToolStubs stubs{env};
  WindowsSystemTools windowsTools;
  // Stands still unless a test moves it. Its milliseconds in hexadecimal form the last part of a
  // locally made identifier.
  testsupport::FakeClock clock{QDateTime::fromMSecsSinceEpoch(1765785600123, Qt::UTC)};
  std::unique_ptr<updateserver::UpdateServer> server;
  QString base;
};

// Compares the whole body as bytes, so key order, spacing and unescaped UTF-8 text all count.
// Adding, renaming or moving a key breaks it.
TEST_F(StartupReportTest, SendsTheOutcomeWithItsKeysInOrder) {
  stubs.answer("reg", kMachineReport);
  LoopbackHttpServer peer;
  peer.enqueue(Response::ok("{}"));
  ApiEndpoints::configure({peer.baseUrl().toString()});
  TelemetryService telemetry(windowsTools, clock, {}, /*packageSigned=*/true);

  runTask(telemetry.report(QStringLiteral("连不上更新服务器"), QStringLiteral("2.3.1"),
                           LauncherStage::checkUpdate, false));

  ASSERT_EQ(peer.requests().size(), 1);
  const auto& request = peer.requests().first();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/launcher/startupReport");
  EXPECT_TRUE(request.header("content-type").startsWith("application/json"));
  // The host name depends on the machine running the test, so the expected text is built from it.
  // An empty name must arrive as JSON null, without quotes.
  const QString host = QSysInfo::machineHostName().trimmed();
  const QByteArray hostJson = host.isEmpty() ? QByteArray("null") : "\"" + host.toUtf8() + "\"";
  EXPECT_EQ(request.body,
            R"({"deviceId":"{7C4E1A90-2B3D-4F5E-8A1B-0C9D8E7F6A5B}","targetApp":"pellamy",)"
            R"("platform":"windows","hostName":)" +
                hostJson +
                R"(,"launcherVersion":"1.0.4+5","appVersion":"2.3.1","succeeded":false,)"
                R"("stage":"checkUpdate","error":")" +
                QStringLiteral("连不上更新服务器").toUtf8() + R"(","packageSigned":true})");
  EXPECT_FALSE(QFileInfo::exists(deviceIdFile())) << "the machine's own identifier is not stored";
}

// Calls _buildReport directly, so nothing is sent. The last argument holds the optional facts, and
// a fact that does not apply must leave no key at all, not a null as stage or appVersion would.
TEST_F(StartupReportTest, WhatARolloutNeedsToKnowFollowsTheUsualKeysOnlyWhenItApplies) {
  const auto keysOf = [](const nlohmann::ordered_json& report) {
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    return keys;
  };
  const nlohmann::ordered_json failure = TelemetryService::_buildReport(
      "d", std::nullopt, QStringLiteral("1.1.0"), false, LauncherStage::launch, QStringLiteral("Pellamy没能启动起来"),
      {.probation = true, .rolledBackFrom = std::nullopt});
  EXPECT_EQ(keysOf(failure).back(), "probation");
  EXPECT_EQ(failure["probation"], true);
  // Ten usual keys, from deviceId to packageSigned, plus probation make 11; rolledBackFrom, being
  // nullopt, adds none.
  EXPECT_EQ(keysOf(failure).size(), 11u);
  EXPECT_EQ(failure["packageSigned"], false) << "always sent, right after the usual keys";

  const nlohmann::ordered_json success = TelemetryService::_buildReport(
      "d", std::nullopt, QStringLiteral("1.0.0"), true, std::nullopt, std::nullopt,
      {.rolledBackFrom = QStringLiteral("1.1.0")});
  EXPECT_EQ(keysOf(success).back(), "rolledBackFrom");
  EXPECT_EQ(success["rolledBackFrom"], "1.1.0");
  EXPECT_FALSE(success.contains("probation"));
}

// A failure and a success are separate kinds. Of the four calls, the install failure and the first
// success get through; the launch failure is dropped although its stage and text differ, and the
// repeated success is dropped too.
TEST_F(StartupReportTest, OneReportOfEachKindPerRunWhateverFails) {
  stubs.answer("reg", kMachineReport);
  TelemetryService telemetry(windowsTools, clock);
  runTask(telemetry.report(QStringLiteral("更新没有装完"), QStringLiteral("1.0.0"),
                           LauncherStage::install, false));
  runTask(telemetry.report(QStringLiteral("Pellamy没能启动起来"), QStringLiteral("1.0.0"),
                           LauncherStage::launch, false));
  runTask(telemetry.report(std::nullopt, QStringLiteral("1.0.0"), std::nullopt, true));
  runTask(telemetry.report(std::nullopt, QStringLiteral("1.0.0"), std::nullopt, true));

  const auto reports = stored();
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[0].report["stage"], "install");
  EXPECT_EQ(reports[0].report["error"], "更新没有装完");
  EXPECT_EQ(reports[1].report["succeeded"], true);
  EXPECT_TRUE(reports[1].report["stage"].is_null());
  EXPECT_EQ(reports[1].from, "127.0.0.1");
}

TEST_F(StartupReportTest, APreparedReportGoesOverTheConnectionOpenedWhileTheApplicationStarted) {
  stubs.answer("reg", kMachineReport);
  LoopbackHttpServer peer;
  peer.setDefaultResponse(Response::ok("{}"));
  ApiEndpoints::configure({peer.baseUrl().toString()});
  TelemetryService telemetry(windowsTools, clock);

  telemetry.prepare();
  // Waiting here matters: without it, the connection count below could not tell a reused
  // connection from one opened by report itself.
  ASSERT_TRUE(peer.waitForConnections(1));
  EXPECT_TRUE(peer.requests().isEmpty()) << "nothing is said before the outcome is known";
  runTask(telemetry.report(std::nullopt, QStringLiteral("2.3.1"), std::nullopt, true));
  ASSERT_EQ(peer.requests().size(), 1);
  EXPECT_EQ(peer.requests().first().target, "/api/launcher/startupReport");
  EXPECT_EQ(peer.connectionCount(), 1);

  // The prepared connection is used once; a later report opens its own.
  runTask(telemetry.report(QStringLiteral("Pellamy没能启动起来"), QStringLiteral("2.3.1"), LauncherStage::launch, false));
  ASSERT_EQ(peer.requests().size(), 2);
  // Connections are numbered from 0, so 1 is the second one. This failure is sent at all because
  // only a success went before it.
  EXPECT_EQ(peer.requests().last().connection, 1);
}

// The working base is configured second, so the first report goes to the closed port and is lost:
// a report does not walk the list as an update check does. Only the success, sent after markAlive,
// reaches the server.
TEST_F(StartupReportTest, GoesToTheBaseInUseWhenItIsSent) {
  stubs.answer("reg", kMachineReport);
  const QString closed =
      QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
  ApiEndpoints::configure({closed, base});
  TelemetryService telemetry(windowsTools, clock);

  runTask(telemetry.report(QStringLiteral("连不上更新服务器"), std::nullopt,
                           LauncherStage::checkUpdate, false));
  EXPECT_EQ(warnings("启动结果上报失败: "), 1);
  EXPECT_TRUE(telemetry.failureReported()) << "a report that failed is not sent again";

  ApiEndpoints::markAlive(base);  // failover moved on in the meantime
  runTask(telemetry.report(std::nullopt, std::nullopt, std::nullopt, true));
  const auto reports = stored();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].report["succeeded"], true);
  EXPECT_TRUE(reports[0].report["appVersion"].is_null());
}

TEST_F(StartupReportTest, AServerThatNeverAnswersCostsAboutThreeSecondsAndOneWarning) {
  stubs.answer("reg", kMachineReport);
  LoopbackHttpServer silent;
  silent.setDefaultResponse(Response::stall());
  ApiEndpoints::configure({silent.baseUrl().toString()});
  TelemetryService telemetry(windowsTools, clock);

  QElapsedTimer timer;
  timer.start();
  // The 15s lies above the 10000 ms bound below, so a report taking 12 s, for example, is still
  // measured and fails on that bound.
  runTask(telemetry.report(std::nullopt, QStringLiteral("1.0.0"), std::nullopt, true), 15s);
  const qint64 elapsed = timer.elapsed();

  EXPECT_GE(elapsed, 2500) << "the request was given its time";
  EXPECT_LT(elapsed, 10000) << "and no more than the time-outs allow";
  EXPECT_EQ(silent.requests().size(), 1);
  EXPECT_EQ(warnings("启动结果上报失败: "), 1);
}

TEST_F(StartupReportTest, WithoutAMachineIdALocalOneIsStoredAndReusedByTheNextStart) {
  stubs.answer("reg", kNoValue, 1);
  QString first;
  {
    TelemetryService telemetry(windowsTools, clock);
    runTask(telemetry.report(std::nullopt, std::nullopt, std::nullopt, true));
    first = runTask(telemetry.deviceIds().get());
  }
  EXPECT_TRUE(QRegularExpression("^local-[0-9a-f]{1,8}-[0-9a-f]+$").match(first).hasMatch())
      << first.toStdString();
  // The clock stands at 1765785600123 ms, which is 19b2106007b in hexadecimal, so the identifier
  // ends in -19b2106007b.
  EXPECT_TRUE(first.endsWith("-" + QString::number(clock.nowMs(), 16)));
  EXPECT_EQ(testsupport::readAll(deviceIdFile()), first.toUtf8()) << "the bare text, no line end";

  // An hour later a newly made identifier would end differently, so equal identifiers below prove
  // that the second start read the file.
  clock.advanceMs(3600 * 1000);
  TelemetryService nextStart(windowsTools, clock);
  runTask(nextStart.report(std::nullopt, std::nullopt, std::nullopt, true));

  const auto reports = stored();
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[0].report["deviceId"], first.toStdString());
  EXPECT_EQ(reports[1].report["deviceId"], first.toStdString());
  EXPECT_EQ(warnings(""), 0) << "a missing registry value is not a problem";
}

// Neither source gives an identifier: the registry answer has no value and the file holds only
// white space. The blank text must count as absent, or it would be used as the device's
// identifier.
TEST_F(StartupReportTest, ABlankStoredIdentifierIsReplaced) {
  stubs.answer("reg", "MachineId REG_SZ\r\n");  // too short to name one
  testsupport::writeFile(deviceIdFile(), " \r\n\t");
  DeviceIdService ids(windowsTools, clock);
  const QString id = runTask(ids.get());
  EXPECT_TRUE(id.startsWith("local-"));
  EXPECT_EQ(testsupport::readAll(deviceIdFile()), id.toUtf8());
}

TEST_F(StartupReportTest, AnUnwritableDataFolderStillReportsWithAFreshIdentifierEachStart) {
  QTemporaryDir emptyPath;
  env.set("PATH", QFile::encodeName(emptyPath.path()));  // not even reg can be run
  // The identifier's place is taken by a folder: it can be neither read nor written.
  ASSERT_TRUE(QDir().mkpath(deviceIdFile()));

  QStringList ids;
  for (int start = 0; start < 2; ++start) {
    TelemetryService telemetry(windowsTools, clock);
    runTask(telemetry.report(QStringLiteral("连不上更新服务器"), std::nullopt,
                             LauncherStage::checkUpdate, false));
    ids << runTask(telemetry.deviceIds().get());
  }
  // The clock has not moved, so both identifiers end in the same time part; the difference has to
  // come from the part between the dashes.
  EXPECT_NE(ids[0], ids[1]);
  // Each start asks for the identifier twice, once in report and once through get(), yet warns
  // once, so the result is kept for the life of the service.
  EXPECT_EQ(warnings("读取机器码失败，回落到本地 UUID: "), 2);
  EXPECT_EQ(warnings("本地设备标识读写失败: "), 2);
  const auto reports = stored();
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[0].report["deviceId"], ids[0].toStdString());
  EXPECT_EQ(reports[1].report["deviceId"], ids[1].toStdString());
}

}  // namespace
}  // namespace launcher
