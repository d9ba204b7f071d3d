// The real update-server program, run as an operator would run it.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "app/models/version_info.h"
#include "app/platform/http/qt_http_transport.h"
#include "app/services/update_api_client.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "app/vantrel/endpoint_signature.h"
#include "app/vantrel/production_endpoints.h"
#include "app/vantrel/remote_endpoints.h"
#include "tests/integration/http_get.h"
#include "tests/support/app_packages.h"
#include "tests/support/endpoint_signing.h"
#include "tests/support/host_mapping_transport.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/process_status.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tests/support/process_state.h"

namespace {

using testsupport::httpGet;
using testsupport::httpRequest;
using testsupport::postAll;

const QString kBinary = QStringLiteral(UPDATE_SERVER_BINARY);

struct ToolRun {
  int exitCode = -1;
  QString out;
  QString err;
};

ToolRun runTool(const QStringList& arguments) {
  QProcess process;
  process.start(kBinary, arguments);
  ToolRun run;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    run.err = QStringLiteral("<timed out>");
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// "update-server serve" as a child process; killed at the end of the test.
class Serving {
 public:
  explicit Serving(const QStringList& arguments) {
    _process.start(kBinary, QStringList{QStringLiteral("serve")} + arguments);
    const QRegularExpression announce(QStringLiteral("on (http://127\\.0\\.0\\.1:(\\d+))"));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && _process.state() != QProcess::NotRunning) {
      _process.waitForReadyRead(200);
      _out += QString::fromUtf8(_process.readAllStandardOutput());
      const auto match = announce.match(_out);
      if (match.hasMatch()) {
        url = match.captured(1);
        port = match.captured(2).toUShort();
        return;
      }
    }
  }
  ~Serving() {
    _process.kill();
    _process.waitForFinished(5000);
  }
  QString output() {
    _process.waitForReadyRead(100);
    _out += QString::fromUtf8(_process.readAllStandardOutput());
    return _out;
  }
  QString errors() { return QString::fromUtf8(_process.readAllStandardError()); }
  qint64 pid() const { return _process.processId(); }
  // SIGTERM, as a service manager stops it; the exit code, or -1.
  int terminate() {
    _process.terminate();
    return waitForExit();
  }
  // Waits for the process to end by itself; its exit code, or -1.
  int waitForExit() {
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(20000)) return -1;
    return _process.exitCode();
  }

  QString url;
  quint16 port = 0;

 private:
  QProcess _process;
  QString _out;
};

// The digest as the system's own tool prints it; empty when the tool is not installed.
QString sha256sumOf(const QString& path) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
  if (tool.isEmpty()) return {};
  QProcess process;
  process.start(tool, {path});
  process.waitForFinished(30000);
  return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

class UpdateServerCliTest : public ::testing::Test {
 protected:
  QString root() const { return dir.filePath("releases"); }
  QTemporaryDir dir;
};

TEST_F(UpdateServerCliTest, PublishesAndServesAFiveMegabyteRelease) {
  // A 5 MB package.
  const QString package = dir.filePath("pellamy-2.1.0.zip");
  const QByteArray bytes = testsupport::writePackageOfSize(package, 5 * 1024 * 1024, 2024);
  const QString independent =
      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  const QString fromTool = sha256sumOf(package);
  if (!fromTool.isEmpty()) {
    EXPECT_EQ(fromTool, independent);
  }

  const ToolRun published =
      runTool({"publish", "--root", root(), "--target", "pellamy", "--version", "2.1.0", "--build",
               "7", "--package", package, "--notes", "修复若干问题"});
  ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
  EXPECT_TRUE(published.out.contains("published pellamy 2.1.0+7")) << published.out.toStdString();
  EXPECT_TRUE(published.out.contains(independent));

  Serving server({"--root", root(), "--listen", "127.0.0.1:0"});
  ASSERT_NE(server.port, 0) << server.output().toStdString() << server.errors().toStdString();

  const auto offer = httpRequest(
      "GET",
      server.url +
          "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.0.0&platform=windows",
      {{"x-service", "portal"}});
  ASSERT_EQ(offer.status, 200) << offer.body.toStdString();
  EXPECT_EQ(offer.contentType, "application/json");
  const auto response = launcher::UpdateCheckResponse::fromJson(offer.json());
  ASSERT_TRUE(response.hasUpdate);
  ASSERT_TRUE(response.versionInfo.has_value());
  EXPECT_EQ(response.versionInfo->version, "2.1.0");
  EXPECT_EQ(response.versionInfo->buildNumber, "7");
  EXPECT_EQ(response.versionInfo->fileSize, 5 * 1024 * 1024);
  EXPECT_EQ(response.versionInfo->checksum, independent);
  if (!fromTool.isEmpty()) {
    EXPECT_EQ(response.versionInfo->checksum, fromTool);
  }
  EXPECT_EQ(response.versionInfo->releaseNotes, "修复若干问题");
  EXPECT_EQ(response.versionInfo->downloadUrl,
            server.url + "/packages/pellamy/2.1.0%2B7/pellamy-2.1.0.zip");

  const auto same = httpGet(
      server.url +
      "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.1.0%2B7&platform=windows");
  ASSERT_EQ(same.status, 200);
  EXPECT_EQ(same.json()["hasUpdate"], false);
  EXPECT_TRUE(same.json()["versionInfo"].is_null());

  const auto download = httpGet(response.versionInfo->downloadUrl);
  ASSERT_EQ(download.status, 200) << download.error.toStdString();
  EXPECT_EQ(download.contentLength, bytes.size());
  EXPECT_TRUE(download.body == bytes);

  const auto bad = httpGet(
      server.url + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.0.0&platform=ios");
  EXPECT_EQ(bad.status, 400);

  // One line per request on standard output, in order.
  QStringList lines;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 5000) {
    lines = server.output().split('\n', Qt::SkipEmptyParts);
    if (lines.size() >= 5) break;
  }
  ASSERT_GE(lines.size(), 5) << server.output().toStdString();
  EXPECT_TRUE(lines[1].contains(
      "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.0.0&platform=windows 200 \""))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains(
      "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.1.0%2B7&platform=windows "
      "200 \""))
      << lines[2].toStdString();
  EXPECT_TRUE(lines[3].contains("GET /packages/pellamy/2.1.0%2B7/pellamy-2.1.0.zip 200 \""))
      << lines[3].toStdString();
  EXPECT_TRUE(lines[4].contains(
      "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.0.0&platform=ios 400 \""))
      << lines[4].toStdString();
}

TEST_F(UpdateServerCliTest, BadArgumentsExitWithAClearMessage) {
  const QString zip = dir.filePath("p.zip");
  {
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PK");
  }
  struct Row {
    QStringList arguments;
    int exitCode;
    const char* mentions;
  };
  const Row rows[] = {
      {{}, 2, "no command"},
      {{"deploy"}, 2, "unknown command"},
      {{"publish", "--root", root(), "--target", "pellamy", "--version", "1.0.0"}, 2, "--package"},
      {{"publish", "--root", root(), "--target", "pellamy", "--version", "1.0.0", "--package",
        dir.filePath("none.zip")},
       1,
       "not found"},
      {{"publish", "--root", root(), "--target", "pos", "--version", "1.0.0", "--package", zip},
       2,
       "--target"},
      {{"publish", "--root", root(), "--target", "pellamy", "--version", "1.0.0", "--package", zip,
        "--colour"},
       2,
       "colour"},
      {{"publish", "--root", root(), "--target", "pellamy", "--version", "1.0.0", "--package", zip,
        "--date", "soon"},
       2,
       "--date"},
      {{"publish", "--root", root(), "--target", "pellamy", "--version", "1.0.0", "--package", zip,
        "extra"},
       2,
       "extra"},
      {{"serve", "--root", root()}, 2, "--listen"},
      {{"serve", "--root", root(), "--listen", "127.0.0.1"}, 2, "HOST:PORT"},
      {{"serve", "--root", root(), "--listen", "127.0.0.1:99999"}, 2, "HOST:PORT"},
      {{"serve", "--root", dir.filePath("nowhere"), "--listen", "127.0.0.1:0"},
       1,
       "does not exist"},
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--public-url", "ftp://x"},
       2,
       "--public-url"},
      {{"withdraw", "--root", root(), "--target", "pellamy"}, 2, "--version"},
      {{"withdraw", "--root", root(), "--target", "pos", "--version", "1.0.0"}, 2, "--target"},
      {{"withdraw", "--root", root(), "--target", "pellamy", "--version", "1.0.0+2"}, 2, "--build"},
      {{"withdraw", "--root", dir.filePath("nowhere"), "--target", "pellamy", "--version", "1.0.0"},
       1,
       "does not exist"},
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--trusted-proxy", "everyone"},
       2,
       "--trusted-proxy"},
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--report-burst", "0"}, 2, "--report-burst"},
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--report-rate", "often"}, 2, "--report-rate"},
      {{"serve", "--root", dir.path(), "--listen", "0.0.0.0:0"}, 2, "--public-url"},
      {{"serve", "--root", dir.path(), "--listen", "[::]:0"}, 2, "--public-url"},
      {{"publish", "--root", root(), "--target", "pellamy", "--version", "1.0.0", "--package", zip,
        "--rollout", "half"},
       2,
       "--rollout"},
      {{"publish", "--root", root(), "--target", "pellamy", "--version", "1.0.0", "--package", zip, "--force",
        "--rollout", "10"},
       2,
       "--stage-mandatory"},
      {{"rollout", "--root", root(), "--target", "pellamy", "--version", "1.0.0"}, 2, "--percent"},
      {{"rollout", "--root", root(), "--target", "pellamy", "--version", "1.0.0", "--percent", "101"}, 2, "--percent"},
      {{"reports"}, 2, "--root"},
      {{"reports", "--root", dir.filePath("nowhere")}, 1, "does not exist"},
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--report-queue", "0"}, 2, "--report-queue"},
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--reports-db", "mysql://u:Sekr1t@h/db"},
       2,
       "--reports-db \"mysql://u@h/db\": only SQLite files and postgresql:// URLs are supported"},
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--reports-db", dir.filePath("nowhere/r.sqlite")},
       1,
       "cannot open the report database"},
      // Nothing listens on port 1.
      {{"serve", "--root", dir.path(), "--listen", "127.0.0.1:0", "--reports-db",
        "postgresql://u:Sekr1t@127.0.0.1:1/db"},
       1,
       "cannot open the report database postgresql://u@127.0.0.1:1/db: "},
      {{"reports", "--root", dir.path(), "--reports-db", "postgresql://u:Sekr1t@127.0.0.1:1/db"},
       1,
       "cannot open the report database postgresql://u@127.0.0.1:1/db: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    const ToolRun run = runTool(row.arguments);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(row.mentions))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Sekr1t") || run.out.contains("Sekr1t")) << run.err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(root() + "/manifest.json"));

  const ToolRun help = runTool({"help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.contains("update-server publish"));
  EXPECT_TRUE(help.out.contains("update-server reports --root DIR"));
  EXPECT_TRUE(help.out.contains("update-server withdraw --root DIR"));

  const ToolRun empty = runTool({"reports", "--root", dir.path()});
  EXPECT_EQ(empty.exitCode, 0) << empty.err.toStdString();
  EXPECT_TRUE(empty.out.startsWith("no startup reports yet in ")) << empty.out.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("startup_reports.sqlite"))) << "looking made a database";
}


// `reports` until its first line is `first` (reports answered while others wait are stored a moment
// later), or the last output after some seconds.
ToolRun reportsUntil(const QStringList& arguments, const QString& first) {
  QElapsedTimer timer;
  timer.start();
  ToolRun run;
  do {
    run = runTool(QStringList{QStringLiteral("reports")} + arguments);
    if (run.exitCode != 0 || run.out.section(QLatin1Char('\n'), 0, 0) == first) break;
    QThread::msleep(200);
  } while (timer.elapsed() < 10000);
  return run;
}

TEST_F(UpdateServerCliTest, SeveralServicesShareOneReportDatabase) {
  testsupport::PostgresCluster cluster;
  ASSERT_EQ(cluster.problem(), QString());
  ASSERT_TRUE(cluster.createDatabase("reports")) << cluster.problem().toStdString();
  struct Backend {
    const char* name;
    QStringList options;
    QString shown;
  };
  const Backend backends[] = {
      {"sqlite", {}, dir.filePath("sqlite/startup_reports.sqlite")},
      {"postgresql", {"--reports-db", cluster.url("reports")},
       QStringLiteral("postgresql://reports@127.0.0.1:%1/reports").arg(cluster.port())},
  };
  for (const Backend& backend : backends) {
    SCOPED_TRACE(backend.name);
    const QString folder = dir.filePath(QLatin1String(backend.name));
    QDir().mkpath(folder);
    Serving one(QStringList{"--root", folder, "--listen", "127.0.0.1:0"} + backend.options);
    Serving two(QStringList{"--root", folder, "--listen", "127.0.0.1:0"} + backend.options);
    // Printed before the address, so already there.
    const QString said = one.errors() + two.errors();
    ASSERT_NE(one.port, 0) << said.toStdString();
    ASSERT_NE(two.port, 0) << said.toStdString();
    EXPECT_EQ(said.count("update-server: startup reports go to " + backend.shown + " (up to 10000 kept in memory "
                         "while it does not take them)\n"),
              2)
        << said.toStdString();

    QList<QPair<QString, QByteArray>> posts;
    for (int n = 0; n < 60; ++n) {
      posts.append({(n % 2 ? one.url : two.url) + "/api/launcher/startupReport",
                    QStringLiteral(R"({"deviceId":"shop-%1","appVersion":"2.0.0","succeeded":%2})")
                        .arg(n)
                        .arg(n % 4 ? "true" : "false")
                        .toUtf8()});
    }
    EXPECT_EQ(postAll(posts), QList<int>(60, 200));

    const QStringList reportsOptions = QStringList{"--root", folder} + backend.options;
    const ToolRun reports = reportsUntil(reportsOptions, "60 startup reports from 60 devices (1 address) in " + backend.shown);
    EXPECT_EQ(reports.exitCode, 0) << reports.err.toStdString();
    EXPECT_TRUE(reports.out.startsWith("60 startup reports from 60 devices (1 address) in " + backend.shown + "\n"))
        << reports.out.left(300).toStdString();
    EXPECT_TRUE(reports.out.contains(QRegularExpression("\\n  2\\.0\\.0 +45 +15 +0 +0 +1\\n"))) << reports.out.toStdString();
    const QString everything = said + one.output() + two.output() + reports.out + reports.err;
    EXPECT_FALSE(everything.contains(cluster.password()));
  }
}

TEST_F(UpdateServerCliTest, StoppedWhileTheDatabaseIsDownItNamesTheReportsLost) {
  testsupport::PostgresCluster cluster;
  ASSERT_EQ(cluster.problem(), QString());
  ASSERT_TRUE(cluster.createDatabase("reports")) << cluster.problem().toStdString();
  QDir().mkpath(root());
  Serving server({"--root", root(), "--listen", "127.0.0.1:0", "--reports-db", cluster.url("reports")});
  ASSERT_NE(server.port, 0) << server.errors().toStdString();
  ASSERT_TRUE(cluster.stop()) << cluster.problem().toStdString();
  EXPECT_EQ(postAll({{server.url + "/api/launcher/startupReport", R"({"deviceId":"a","succeeded":true})"},
                     {server.url + "/api/launcher/startupReport", R"({"deviceId":"b","succeeded":true})"}}),
            (QList<int>{200, 200}));
  EXPECT_EQ(server.terminate(), 0);
  const QString out = server.output();
  EXPECT_TRUE(out.contains(QStringLiteral(" startup reports: 2 reports were never stored in "
                                          "postgresql://reports@127.0.0.1:%1/reports and are lost\n")
                               .arg(cluster.port())))
      << out.toStdString();
  EXPECT_FALSE(out.contains(cluster.password()));
}

TEST_F(UpdateServerCliTest, TheOldReportsFileIsImportedOnceWhenTheServiceStarts) {
  QDir().mkpath(root());
  const QString jsonl = root() + "/startup_reports.jsonl";
  testsupport::writeFile(
      jsonl, R"({"receivedAt":"2026-12-15T08:00:00.000Z","from":"10.0.0.1","report":{"deviceId":"a","appVersion":"1.0.0","succeeded":true}})"
             "\n"
             R"({"receivedAt":"2026-12-15T08:01:00.000Z","from":"10.0.0.1","report":{"deviceId":"b","appVersion":"1.0.0","succeeded":false}})"
             "\n{\"receivedAt\":\"2026-12-15T08:02\n");
  const QString database = root() + "/startup_reports.sqlite";
  // Said on standard error before the address.
  {
    Serving server({"--root", root(), "--listen", "127.0.0.1:0"});
    const QString said = server.errors();
    ASSERT_NE(server.port, 0) << said.toStdString();
    EXPECT_TRUE(said.contains("update-server: imported 2 startup reports from " + jsonl + " into " + database +
                              " (skipped 1 unreadable lines)\n"))
        << said.toStdString();
  }
  {
    Serving again({"--root", root(), "--listen", "127.0.0.1:0"});
    const QString said = again.errors();
    ASSERT_NE(again.port, 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QRegularExpression("update-server: " + QRegularExpression::escape(jsonl) +
                                                 " was imported into " + QRegularExpression::escape(database) +
                                                 " at 20[0-9-]+T[0-9:.]+Z \\(reports: 2\\); nothing added\n")))
        << said.toStdString();
  }
  const ToolRun reports = runTool({"reports", "--root", root()});
  EXPECT_EQ(reports.exitCode, 0) << reports.err.toStdString();
  const QStringList lines = reports.out.split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(jsonl + " was imported into ")) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "2 startup reports from 2 devices (1 address) in " + database);
}

TEST_F(UpdateServerCliTest, AWithdrawnReleaseIsNoLongerOfferedAndThePreviousOneIs) {
  for (const char* version : {"1.0.0", "1.1.0"}) {
    const QString package = dir.filePath(QStringLiteral("pellamy-%1.zip").arg(version));
    testsupport::writePackageOfSize(package, 2000, 7);
    const ToolRun published = runTool({"publish", "--root", root(), "--target", "pellamy", "--version", version,
                                       "--package", package});
    ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
  }
  Serving server({"--root", root(), "--listen", "127.0.0.1:0"});
  ASSERT_NE(server.port, 0) << server.errors().toStdString();
  const auto check = [&](const char* current) {
    return httpGet(server.url + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=" + current +
                   "&platform=windows")
        .json();
  };
  EXPECT_EQ(check("1.0.0")["versionInfo"]["version"], "1.1.0");

  const ToolRun withdrawn = runTool({"withdraw", "--root", root(), "--target", "pellamy", "--version", "1.1.0"});
  ASSERT_EQ(withdrawn.exitCode, 0) << withdrawn.err.toStdString();
  EXPECT_TRUE(withdrawn.out.startsWith("withdrawn pellamy 1.1.0\n")) << withdrawn.out.toStdString();
  EXPECT_TRUE(withdrawn.out.contains(QRegularExpression("newest now: +1\\.0\\.0\n"))) << withdrawn.out.toStdString();

  EXPECT_EQ(check("1.0.0")["hasUpdate"], false);
  EXPECT_TRUE(check("1.0.0")["versionInfo"].is_null());
  EXPECT_EQ(check("0.9.0")["versionInfo"]["version"], "1.0.0");
  EXPECT_TRUE(QFile::exists(root() + "/packages/pellamy/1.1.0/pellamy-1.1.0.zip")) << "the file stays";

  const ToolRun again = runTool({"withdraw", "--root", root(), "--target", "pellamy", "--version", "1.1.0"});
  EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
  EXPECT_TRUE(again.out.contains("already withdrawn")) << again.out.toStdString();

  const ToolRun unknown =
      runTool({"withdraw", "--root", root(), "--target", "pellamy", "--version", "1.1.0", "--build", "3"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(unknown.err.contains("no pellamy release 1.1.0+3 in ")) << unknown.err.toStdString();
}

TEST_F(UpdateServerCliTest, AStagedReleaseIsWidenedFromTheCommandLine) {
  const QString package = dir.filePath("pellamy-1.1.0.zip");
  testsupport::writePackageOfSize(package, 2000, 7);
  const ToolRun published = runTool({"publish", "--root", root(), "--target", "pellamy", "--version", "1.1.0",
                                     "--package", package, "--rollout", "0"});
  ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
  EXPECT_TRUE(published.out.contains(QRegularExpression("rollout: +0 % of devices\n"))) << published.out.toStdString();
  Serving server({"--root", root(), "--listen", "127.0.0.1:0"});
  ASSERT_NE(server.port, 0) << server.errors().toStdString();
  const auto offered = [&] {
    return httpGet(server.url +
                   "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows&deviceHash=0123456789abcdef")
        .json()["hasUpdate"]
        .get<bool>();
  };
  EXPECT_FALSE(offered());

  const ToolRun widened =
      runTool({"rollout", "--root", root(), "--target", "pellamy", "--version", "1.1.0", "--percent", "100"});
  ASSERT_EQ(widened.exitCode, 0) << widened.err.toStdString();
  EXPECT_EQ(widened.out, "rollout of pellamy 1.1.0: 0 % -> 100 % of devices\n");
  EXPECT_TRUE(offered());

  const ToolRun unknown =
      runTool({"rollout", "--root", root(), "--target", "pellamy", "--version", "1.2.0", "--percent", "50"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(unknown.err.contains("no pellamy release 1.2.0")) << unknown.err.toStdString();
}

TEST_F(UpdateServerCliTest, ServeTurnsOnTheDashboardOnlyWithATokenLongEnough) {
  const QString tokenFile = dir.filePath("admin-token");
  testsupport::writeFile(tokenFile, "short\n");
  QDir().mkpath(root());
  const ToolRun refused = runTool({"serve", "--root", root(), "--listen", "127.0.0.1:0", "--admin-token-file", tokenFile});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(refused.err.contains("is 5 characters long (it needs at least 32 characters); make one with: openssl rand -hex 32"))
      << refused.err.toStdString();

  const QString package = dir.filePath("pellamy-1.1.0.zip");
  testsupport::writePackageOfSize(package, 2000, 7);
  ASSERT_EQ(runTool({"publish", "--root", root(), "--target", "pellamy", "--version", "1.1.0", "--package", package,
                     "--rollout", "20"})
                .exitCode,
            0);
  const QByteArray token = QByteArray(64, 'c');
  testsupport::writeFile(tokenFile, token + "\n");
  Serving server({"--root", root(), "--listen", "127.0.0.1:0", "--admin-token-file", tokenFile});
  ASSERT_NE(server.port, 0) << server.errors().toStdString();
  const auto page = testsupport::httpRequest("GET", server.url + "/admin", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(page.status, 200);
  // The manifest's releases, as serve provides them.
  EXPECT_TRUE(page.body.contains("<tr class=\"live\"><td>1.1.0</td><td><span class=\"state\">staged</span></td><td class=\"num\">20 %</td>"))
      << page.body.toStdString();
  EXPECT_EQ(testsupport::httpRequest("GET", server.url + "/admin", {}).status, 401);
}

// A launcher's startup report on client 1.1.0.
QByteArray reportOn110(const QString& device, bool succeeded) {
  nlohmann::ordered_json report{{"deviceId", device.toStdString()}, {"targetApp", "pellamy"}, {"platform", "windows"},
                                {"hostName", "SHOP"},  {"launcherVersion", "1.0.4+5"},   {"appVersion", "1.1.0"},
                                {"succeeded", succeeded}};
  report["stage"] = succeeded ? nlohmann::ordered_json() : nlohmann::ordered_json("launch");
  report["error"] = succeeded ? nlohmann::ordered_json() : nlohmann::ordered_json("收银程序没有启动");
  if (!succeeded) report["probation"] = true;
  report["packageSigned"] = true;
  return QByteArray::fromStdString(report.dump());
}

TEST_F(UpdateServerCliTest, AStagedReleaseIsHaltedByItsReportsAndTheDashboardShowsIt) {
  for (const auto& [version, rollout] : {std::pair{"1.0.0", "100"}, std::pair{"1.1.0", "50"}}) {
    const QString package = dir.filePath(QStringLiteral("pellamy-%1.zip").arg(version));
    testsupport::writePackageOfSize(package, 2000, 7);
    ASSERT_EQ(runTool({"publish", "--root", root(), "--target", "pellamy", "--version", version, "--package", package,
                       "--rollout", rollout})
                  .exitCode,
              0);
  }
  const QString tokenFile = dir.filePath("admin-token");
  const QByteArray token(40, 't');
  testsupport::writeFile(tokenFile, token);
  Serving server({"--root", root(), "--listen", "127.0.0.1:0", "--admin-token-file", tokenFile, "--halt-when",
                  "probation failures >= 20% of at least 5 devices"});
  ASSERT_NE(server.port, 0) << server.errors().toStdString();
  const auto devicesOffered110 = [&] {
    int offered = 0;
    for (int i = 0; i < 40; ++i) {
      const auto answer = httpGet(server.url + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=0.9.0"
                                               "&platform=windows&deviceHash=" +
                                  launcher::UpdateApiClient::deviceHashOf(QString::number(i)))
                              .json();
      if (answer["versionInfo"]["version"] == "1.1.0") ++offered;
    }
    return offered;
  };
  EXPECT_GT(devicesOffered110(), 0) << "staged at 50 %";

  const QString reportUrl = server.url + "/api/launcher/startupReport";
  QList<QPair<QString, QByteArray>> healthy;
  for (int i = 1; i <= 4; ++i) healthy << qMakePair(reportUrl, reportOn110(QStringLiteral("d%1").arg(i), true));
  ASSERT_EQ(postAll(healthy), QList<int>({200, 200, 200, 200}));
  ASSERT_EQ(postAll({{reportUrl, reportOn110("d1", false)}}), QList<int>{200}) << "one failure, but on 4 devices only";
  const auto staged = [&] {
    return nlohmann::json::parse(testsupport::readAll(QDir(root()).filePath("manifest.json")).toStdString())["releases"].back();
  };
  EXPECT_FALSE(staged().contains("withdrawnAt"));

  ASSERT_EQ(postAll({{reportUrl, reportOn110("d5", true)}}), QList<int>{200}) << "the fifth device: 1 of 5 failed";
  const nlohmann::json halted = staged();
  ASSERT_TRUE(halted.contains("withdrawnAt")) << server.output().toStdString();
  EXPECT_EQ(halted["withdrawnBy"],
            "halt: 1 of 5 devices (20%) failed while it was on probation or rolled back from it, reported from 1 "
            "address; rule: probation failures >= 20% of at least 5 devices");
  EXPECT_TRUE(server.output().contains("HALT pellamy 1.1.0 withdrawn at 50% rollout: halt: 1 of 5 devices"))
      << server.output().toStdString();
  EXPECT_EQ(devicesOffered110(), 0) << "nobody is offered it any more";

  // The page reads the same database: the halt, and the five devices on 1.1.0.
  const auto page = testsupport::httpRequest("GET", server.url + "/admin", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.body.contains("Halted: pellamy 1.1.0 was withdrawn at")) << page.body.toStdString();
  EXPECT_TRUE(page.body.contains("收银程序没有启动")) << "the failure by its error title";
}

// Writes head, then the pieces one after another (pausing between them) for as long as the server
// reads them, until the answer arrives in full or the server ends the connection; gives what the
// server answered and how many body bytes went out.
struct Pushed {
  QByteArray answer;
  qint64 sent = 0;
};
Pushed pushUntilAnswered(quint16 port, const QByteArray& head, const QByteArray& piece, qint64 maxBytes,
                         int pauseMs) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  Pushed pushed;
  if (!socket.waitForConnected(5000)) return pushed;
  socket.write(head);
  socket.waitForBytesWritten(5000);
  QElapsedTimer timer;
  timer.start();
  bool closed = false;
  while (timer.elapsed() < 20000) {
    if (socket.waitForReadyRead(pauseMs)) pushed.answer += socket.readAll();
    if (socket.state() != QAbstractSocket::ConnectedState) {
      closed = true;
      break;
    }
    if (pushed.sent < maxBytes) {
      if (socket.write(piece) < 0) break;
      pushed.sent += piece.size();
      socket.waitForBytesWritten(pauseMs);
    } else if (pushed.answer.contains("\r\n\r\n{") && pushed.answer.endsWith('}')) {
      break;
    }
  }
  pushed.answer += socket.readAll();
  (void)closed;
  return pushed;
}

TEST_F(UpdateServerCliTest, ABodyTooLargeIsRefusedBeforeItIsReadAndTheServerStaysSmall) {
  QDir().mkpath(root());
  Serving server({"--root", root(), "--listen", "127.0.0.1:0"});
  ASSERT_NE(server.port, 0) << server.errors().toStdString();
  // One ordinary report first, so the baseline is a server that has answered requests.
  ASSERT_EQ(httpRequest("POST", server.url + "/api/launcher/startupReport").status, 400);
  const qint64 baseline = testsupport::statusKiB(server.pid(), "VmHWM");
  ASSERT_GT(baseline, 0);

  // 300 MiB announced by Content-Length, then sent in 1 MiB pieces: refused on the head.
  const QByteArray megabyte(1024 * 1024, 'x');
  const Pushed announced = pushUntilAnswered(
      server.port,
      "POST /api/launcher/startupReport HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 314572800\r\n\r\n{\"pad\":\"",
      megabyte, 64 * 1024 * 1024, 20);
  EXPECT_TRUE(announced.answer.startsWith("HTTP/1.1 413 ")) << announced.answer.left(300).toStdString();
  EXPECT_TRUE(announced.answer.contains("\"message\":\"a startup report may hold at most 65536 bytes\""))
      << announced.answer.toStdString();

  // A chunked body in 16 KiB chunks, as fast as the server takes it: refused past 64 KiB.
  const QByteArray chunk = "4000\r\n" + QByteArray(16 * 1024, 'y') + "\r\n";
  const Pushed chunked = pushUntilAnswered(
      server.port,
      "POST /api/launcher/startupReport HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
      chunk.repeated(64), 256 * 1024 * 1024, 1);
  EXPECT_TRUE(chunked.answer.startsWith("HTTP/1.1 413 ")) << chunked.answer.left(300).toStdString();

  // Any other path too: no body is kept anywhere.
  const Pushed elsewhere = pushUntilAnswered(
      server.port, "GET /api/launcher/checkUpdate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 314572800\r\n\r\n",
      megabyte, 16 * 1024 * 1024, 5);
  EXPECT_TRUE(elsewhere.answer.startsWith("HTTP/1.1 413 ")) << elsewhere.answer.left(300).toStdString();

  const qint64 peak = testsupport::statusKiB(server.pid(), "VmHWM");
  const qint64 resident = testsupport::statusKiB(server.pid(), "VmRSS");
  EXPECT_LT(peak - baseline, 16 * 1024) << "peak grew from " << baseline << " KiB to " << peak << " KiB after "
                                        << announced.sent + chunked.sent + elsewhere.sent << " bytes were pushed";
  EXPECT_LT(resident, baseline + 16 * 1024);
  // And it still serves.
  EXPECT_EQ(httpGet(server.url + "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows")
                .status,
            200);
  const QString log = server.output();
  EXPECT_TRUE(log.contains("POST /api/launcher/startupReport 413")) << log.toStdString();
}

// One request written as given on a blocking socket; what came back until the connection closed or
// the answer ended with `until`.
QByteArray rawExchange(quint16 port, const QByteArray& bytes, const QByteArray& until) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  if (!socket.waitForConnected(5000)) return {};
  socket.write(bytes);
  QByteArray received;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 10000 && !received.endsWith(until)) {
    if (socket.waitForReadyRead(200)) received += socket.readAll();
    if (socket.state() != QAbstractSocket::ConnectedState) break;
  }
  return received + socket.readAll();
}

TEST_F(UpdateServerCliTest, OnEveryAddressTheDownloadBaseIsThePublicUrlWhateverTheHostHeaderSays) {
  const QString package = dir.filePath("pellamy-2.1.0.zip");
  testsupport::writePackageOfSize(package, 2000, 7);
  ASSERT_EQ(runTool({"publish", "--root", root(), "--target", "pellamy", "--version", "2.1.0", "--package", package})
                .exitCode,
            0);
  Serving server({"--root", root(), "--listen", "0.0.0.0:0", "--public-url", "https://dl.example.cn/"});
  ASSERT_NE(server.port, 0) << server.errors().toStdString();
  const QByteArray answer = rawExchange(
      server.port,
      "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=1.0.0&platform=windows HTTP/1.1\r\n"
      "Host: evil.example:666\r\n\r\n",
      R"(is available"})");
  EXPECT_TRUE(answer.contains(R"("downloadUrl":"https://dl.example.cn/packages/pellamy/2.1.0/pellamy-2.1.0.zip")"))
      << answer.toStdString();
  EXPECT_FALSE(answer.contains("evil.example"));
}

TEST_F(UpdateServerCliTest, PublishAndWithdrawNameTheReleasesWhoseSignedMinimumNoLongerHolds) {
  const auto publishAt = [&](const char* version, bool force) {
    const QString package = dir.filePath(QStringLiteral("pellamy-%1.zip").arg(version));
    testsupport::writePackageOfSize(package, 2000, 7);
    QStringList arguments{"publish", "--root", root(), "--target", "pellamy", "--version", version, "--package", package};
    if (force) arguments << "--force";
    return runTool(arguments);
  };
  ASSERT_EQ(publishAt("1.1.0", true).exitCode, 0);
  const ToolRun optional = publishAt("1.2.0", false);
  ASSERT_EQ(optional.exitCode, 0) << optional.err.toStdString();
  EXPECT_TRUE(optional.out.contains("  minimum:  1.1.0 (offered: its own --min-version -, the minimums and forced "
                                    "releases below it)\n"))
      << optional.out.toStdString();
  EXPECT_FALSE(optional.out.contains("note:"));

  const ToolRun withdrawn = runTool({"withdraw", "--root", root(), "--target", "pellamy", "--version", "1.1.0"});
  ASSERT_EQ(withdrawn.exitCode, 0) << withdrawn.err.toStdString();
  EXPECT_TRUE(withdrawn.out.contains("note: pellamy 1.2.0 is still offered with minimum 1.1.0, signed when it was "
                                     "published; with the releases below it now that would be -: publish 1.2.0 again "
                                     "to offer that\n"))
      << withdrawn.out.toStdString();
  const ToolRun again = publishAt("1.2.0", false);
  EXPECT_TRUE(again.out.contains("  minimum:  - (offered:")) << again.out.toStdString();
  EXPECT_FALSE(again.out.contains("note:"));
}

TEST_F(UpdateServerCliTest, ABusyPortEndsServeWithTheReason) {
  QDir().mkpath(root());
  Serving first({"--root", root(), "--listen", "127.0.0.1:0"});
  ASSERT_NE(first.port, 0);
  Serving second({"--root", root(), "--listen", QStringLiteral("127.0.0.1:%1").arg(first.port)});
  EXPECT_EQ(second.port, 0);
  EXPECT_EQ(second.waitForExit(), 1);
  EXPECT_TRUE(second.errors().contains(QString::number(first.port)));
}

}  // namespace

namespace endpoints {

// The coordinates keygen printed, as the build settings take them.
std::pair<QString, QString> printedKey(const QString& out) {
  const auto x = QRegularExpression(QStringLiteral("-DLAUNCHER_ENDPOINT_KEY_X=(\\S+)")).match(out);
  const auto y = QRegularExpression(QStringLiteral("-DLAUNCHER_ENDPOINT_KEY_Y=(\\S+)")).match(out);
  return {x.captured(1), y.captured(1)};
}

TEST_F(UpdateServerCliTest, MakesAKeyForItsOwnerAndSignsListsTheLauncherAccepts) {
  QDir().mkpath(root());
  const QString key = dir.filePath("keys/endpoints.pem");
  const ToolRun made = runTool({"keygen", "--out", key});
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  const QFileDevice::Permissions permissions = QFile::permissions(key);
  EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther))
      << "the private key is its owner's alone";
  const auto [x, y] = printedKey(made.out);
  ASSERT_EQ(QByteArray::fromBase64(x.toLatin1()).size(), 32) << made.out.toStdString();
  ASSERT_EQ(QByteArray::fromBase64(y.toLatin1()).size(), 32);
  EXPECT_EQ(runTool({"keygen", "--out", key}).exitCode, 1) << "an existing key is never replaced";

  Serving serving({"--root", root(), "--listen", "127.0.0.1:0"});
  ASSERT_FALSE(serving.url.isEmpty());
  EXPECT_EQ(httpGet(serving.url + "/api/launcher/endpoints?api-version=1.0").status, 404);

  const ToolRun published = runTool({"endpoints", "--root", root(), "--key", key, "--version", "4",
                                     "https://api.quentara-cn.example/", "https://api.quentara-hk.example"});
  ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
  const testsupport::HttpAnswer answer = httpGet(serving.url + "/api/launcher/endpoints?api-version=1.0");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  const nlohmann::json document = answer.json();
  const QString payload = QString::fromStdString(document["payload"].get<std::string>());
  const QString signature = QString::fromStdString(document["signature"].get<std::string>());
  EXPECT_EQ(payload, R"({"version":4,"apiBaseUrls":["https://api.quentara-cn.example","https://api.quentara-hk.example"]})");
  EXPECT_TRUE(vantrel::EndpointSignature(x, y).check(payload, signature));
  EXPECT_FALSE(vantrel::EndpointSignature::verify(payload, signature)) << "not the development key";
  EXPECT_EQ(httpRequest("DELETE", serving.url + "/api/launcher/endpoints").status, 405);
}

TEST_F(UpdateServerCliTest, RefusesListsTheLaunchersWouldDropWithAClearMessage) {
  QDir().mkpath(root());
  const QString key = dir.filePath("key.pem");
  ASSERT_EQ(runTool({"keygen", "--out", key}).exitCode, 0);
  ASSERT_EQ(runTool({"endpoints", "--root", root(), "--key", key, "--version", "5", "https://api.a.example"}).exitCode, 0);
  const QString before = QString::fromUtf8(testsupport::readAll(root() + "/endpoints.json"));

  QProcess edKey;
  edKey.start("openssl", {"genpkey", "-algorithm", "ed25519", "-out", dir.filePath("ed.pem")});
  ASSERT_TRUE(edKey.waitForFinished(10000));
  struct Row {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* message;
  };
  const Row rows[] = {
      {"http URL", {"--key", key, "--version", "6", "http://api.a.example"}, 2, "is not an https URL"},
      {"no URL", {"--key", key, "--version", "6"}, 2, "at least one https base URL"},
      {"same version", {"--key", key, "--version", "5", "https://api.b.example"}, 1, "is not above the published version 5"},
      {"lower version", {"--key", key, "--version", "4", "https://api.b.example"}, 1, "is not above the published version 5"},
      {"not a number", {"--key", key, "--version", "six", "https://api.b.example"}, 2, "whole number above 0"},
      {"missing key", {"--key", dir.filePath("none.pem"), "--version", "6", "https://api.b.example"}, 1, "cannot read the key file"},
      {"not P-256", {"--key", dir.filePath("ed.pem"), "--version", "6", "https://api.b.example"}, 1, "is not a P-256"},
  };
  for (const Row& row : rows) {
    const ToolRun run = runTool(QStringList{"endpoints", "--root", root()} + row.arguments);
    EXPECT_EQ(run.exitCode, row.exitCode) << row.name;
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(row.message))) << row.name << ": " << run.err.toStdString();
  }
  EXPECT_EQ(QString::fromUtf8(testsupport::readAll(root() + "/endpoints.json")), before) << "nothing replaced";
}

TEST_F(UpdateServerCliTest, ALauncherAppliesTheListTheServiceSignedWithItsKey) {
  QDir().mkpath(root());
  ASSERT_EQ(runTool({"endpoints", "--root", root(), "--key", testsupport::devEndpointSigningKey(), "--version", "9",
                     "https://api.remote-one.example"}).exitCode, 0);
  Serving serving({"--root", root(), "--listen", "127.0.0.1:0"});
  ASSERT_FALSE(serving.url.isEmpty());

  // The production names reach the service on 127.0.0.1.
  vantrel::ApiEndpoints::configure(vantrel::ProductionEndpoints::baseUrls());
  QHash<QString, QUrl> map;
  for (const QString& base : vantrel::ProductionEndpoints::baseUrls()) map.insert(QUrl(base).host(), QUrl(serving.url));
  testsupport::ProcessState::useEndpointListTransport([map] { return std::make_unique<testsupport::HostMappingTransport>(map); });
  QHash<QString, QString> values;
  auto store = std::make_shared<vantrel::KeyValueEndpointListStore>(
      [&values](const QString& k) -> std::optional<QString> {
        if (!values.contains(k)) return std::nullopt;
        return values.value(k);
      },
      [&values](const QString& k, const QString& v) { values.insert(k, v); });
  testsupport::runTask(vantrel::RemoteEndpoints::start(store));
  EXPECT_TRUE(testsupport::runTask(vantrel::RemoteEndpoints::refresh())) << "the refresh start began";
  EXPECT_EQ(vantrel::RemoteEndpoints::appliedVersion(), 9);
  EXPECT_EQ(vantrel::ApiEndpoints::candidates().first(), QStringLiteral("https://api.remote-one.example"));
  EXPECT_TRUE(values.contains(vantrel::KeyValueEndpointListStore::kKey));

  testsupport::ProcessState::resetRemoteEndpoints();
  vantrel::ApiEndpoints::configure({});
  vantrel::ApiEndpoints::fallbackListener = nullptr;
  testsupport::ProcessState::resetDownloadMirrors();
}

}  // namespace endpoints
