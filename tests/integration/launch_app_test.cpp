// The launch handshake with the real stand-in application in a temporary application folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/config/app_config.h"
#include "app/platform/process_release.h"
#include "app/platform/sha256.h"
#include "app/services/launcher_service.h"
#include "build_settings.h"
#include "engine/local_messenger_pair.h"
#include "runner/app_launch_monitor.h"
#include "tests/support/forwarding_tools.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/event_loop.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::runTask;

using BlindableTools = testsupport::ForwardingTools;

class LaunchAppTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    env.usePrivateRuntimeFolder();
    // QFile::copy makes no folders and refuses to overwrite, so the application folder must exist
    // first and hold no earlier copy.
    QDir().mkpath(AppConfig::appRoot());
    ASSERT_TRUE(QFile::copy(DEMO_APP_BINARY, AppConfig::appExecutable()));
  }

  void TearDown() override {
    // Ends whatever the test started before the base fixture takes its environment down. If the
    // test dropped the service, service() builds a new one just for this.
    runTask(service().killApp());
    LauncherFixture::TearDown();
  }

  LauncherService& service() {
    if (!_service) {
      _service = std::make_unique<LauncherService>(tools, PreferenceStore::shared(), &_messengers.moduleEnd(),
                                                   timings);
    }
    return *_service;
  }

  // The launch's failure text, or nothing when it succeeded.
  std::optional<QString> launch() {
    // Only a Failure becomes a text; any other exception leaves the helper and fails the test. The
    // 30s given to runTask lie well above the 8s signal wait, so the service's own time-out comes
    // first.
    try {
      runTask(service().launchApp(), 30s);
      return std::nullopt;
    } catch (const Failure& e) {
      return e.message();
    }
  }

  QString tokenFolder() const { return AppConfig::appRoot() + "/Tokens"; }
  // As when the launcher leaves: the service and everything it holds go.
  void dropService() { _service.reset(); }

  BlindableTools tools;
  Timings timings{.launchSignalWait = 8s, .readyFilePoll = 50ms};

 private:
  // The order of these three matters: the monitor and the service each hold one end of the pair,
  // and members are destroyed in reverse, so the service goes first and the pair last.
  engine::LocalMessengerPair _messengers;
  runner::AppLaunchMonitor _monitor{_messengers.runnerEnd()};
  std::unique_ptr<LauncherService> _service;
};

TEST_F(LaunchAppTest, ReadyFileForThisTokenCompletesTheLaunch) {
  EXPECT_EQ(launch(), std::nullopt);
  EXPECT_FALSE(logged("[WARN]")) << "the ready file, not the time-out, must have decided";

  QFile tokenFile(tokenFolder() + "/launch_token.json");
  ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly));
  const QByteArray text = tokenFile.readAll();
  const auto token = nlohmann::json::parse(text.toStdString());
  const qint64 timestamp = token["timestamp"];
  // The whole text is compared, which pins field order and the absence of spaces as well as the
  // values. A timestamp of 1000 would need an expiryTime of 301000 and a signature over
  // "pellamy:1000:" followed by the key.
  EXPECT_EQ(text, QByteArray(R"({"appName":"pellamy","timestamp":)") + QByteArray::number(timestamp) +
                      R"(,"expiryTime":)" + QByteArray::number(timestamp + 300000) + R"(,"signature":")" +
                      sha256Hex(QByteArray("pellamy:") + QByteArray::number(timestamp) + ':' +
                                buildsettings::kLaunchKey)
                          .toLatin1() +
                      R"("})");
  // The key goes into the signature but must not reach the log.
  EXPECT_FALSE(logged(buildsettings::kLaunchKey));
}

TEST_F(LaunchAppTest, AReadyFileIsSeenWhenItIsWrittenNotAtTheNextLook) {
  timings.readyFilePoll = 1h;  // after the first look, only the folder's change can wake the wait
  // The second launch watches the folder again through the service's one watcher.
  for (const char* launch : {"first launch", "second launch"}) {
    EXPECT_TRUE(runTask(service().launchApp(), 30s)) << launch << ": the application's own signal decided";
  }
  EXPECT_FALSE(logged("[WARN]"));
}

struct NoticeCase {
  const char* name;
  const char* notice;
  QByteArray payload;
  bool decidesTheLaunch;
  friend void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }
};

class LaunchNoticeTest : public LaunchAppTest, public ::testing::WithParamInterface<NoticeCase> {
 protected:
  void SetUp() override { LaunchAppTest::SetUp(); }
  void TearDown() override { LaunchAppTest::TearDown(); }
};

TEST_P(LaunchNoticeTest, MonitorNoticeCountsOnlyForTheManagedApplication) {
  const NoticeCase& c = GetParam();
  env.set("PELLAMY_DEMO_READY", "monitor");
  env.set("PELLAMY_DEMO_MONITOR_NOTICE", c.notice);
  if (!c.payload.isNull()) env.set("PELLAMY_DEMO_MONITOR_PAYLOAD", c.payload);
  // A notice that does not count makes the launch wait its full time, so those cases get 1500ms;
  // one that counts ends the wait early and can afford 8s.
  timings.launchSignalWait = c.decidesTheLaunch ? 8s : 1500ms;
  EXPECT_EQ(launch(), std::nullopt);
  // launch() succeeds in both kinds of case, so only the time-out line tells them apart. For
  // two_trailing_zeros decidesTheLaunch is false and the line must be there.
  EXPECT_EQ(logged("等就绪信号超时，但进程已在运行，按启动成功处理"), !c.decidesTheLaunch);
  // Without a ready file, the file route cannot have completed the launch.
  EXPECT_FALSE(QFileInfo::exists(tokenFolder() + "/launch_ready.json"));
}

INSTANTIATE_TEST_SUITE_P(Notices, LaunchNoticeTest,
                         ::testing::Values(NoticeCase{"copy_data_with_one_zero", "copy-data", {}, true},
                                           NoticeCase{"bare_window_message", "window-message", {}, true},
                                           NoticeCase{"two_trailing_zeros", "copy-data", "hex:70656c6c616d790000", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchAppTest, ProcessThatEndsFirstIsACrashWhateverItsCode) {
  env.set("PELLAMY_DEMO_CRASH_CODE", "3");
  EXPECT_EQ(launch(), "应用程序启动后立即崩溃（退出码 3）");
  // The first setting is withdrawn so that the second run ends with 0. Even that code is a
  // failure, because the process ended before it signalled.
  env.set("PELLAMY_DEMO_CRASH_CODE", std::nullopt);
  env.set("PELLAMY_DEMO_EXIT_AT_ONCE", "1");
  EXPECT_EQ(launch(), "应用程序启动后立即崩溃（退出码 0）");
}

TEST_F(LaunchAppTest, NoSignalAndNotListedIsATimeOut) {
  env.set("PELLAMY_DEMO_READY", "none");
  timings.launchSignalWait = 1500ms;
  // This is the one difference from NoSignalButStillRunningCountsAsStartedWithAWarning: when the
  // tools do not list the process, the same silence becomes a failure instead of a success with a
  // warning.
  tools.blind = true;
  EXPECT_EQ(launch(), "应用程序启动超时，未收到就绪信号");
}

TEST_F(LaunchAppTest, NoSignalButStillRunningCountsAsStartedWithAWarning) {
  env.set("PELLAMY_DEMO_READY", "none");
  timings.launchSignalWait = 1500ms;
  EXPECT_EQ(launch(), std::nullopt);
  EXPECT_TRUE(logged("[WARN] 等就绪信号超时，但进程已在运行，按启动成功处理"));
  EXPECT_TRUE(runTask(service().isAppRunning()));
}

TEST_F(LaunchAppTest, TwoRunningCopiesAreSeenAndOneKillEndsBoth) {
  env.set("PELLAMY_DEMO_READY", "none");
  // The copies are started by QProcess and not by launchApp, which would otherwise have written
  // the token.
  service()._generateLaunchToken();
  QProcess first;
  QProcess second;
  for (QProcess* copy : {&first, &second}) {
    copy->setWorkingDirectory(AppConfig::appRoot());
    copy->start(AppConfig::appExecutable(), {});
    // If this ends the test early, the QProcess destructors kill any copy already started.
    ASSERT_TRUE(copy->waitForStarted());
  }
  EXPECT_TRUE(runTask(service().isAppRunning()));
  runTask(service().killApp());
  EXPECT_TRUE(first.waitForFinished(5000));
  EXPECT_TRUE(second.waitForFinished(5000));
  EXPECT_FALSE(runTask(service().isAppRunning()));
}

TEST_F(LaunchAppTest, TheApplicationOutlivesTheServiceThatStartedIt) {
  env.set("PELLAMY_DEMO_READY", "file");
  EXPECT_EQ(launch(), std::nullopt);
  // Taken just before the drop, so the test asks for one more released process than there was, for
  // example 0 becoming 1.
  const int releasedBefore = _releasedProcessCount();
  dropService();
  EXPECT_EQ(_releasedProcessCount(), releasedBefore + 1);
  // A kill left for later by the service's teardown (a deferred delete, a queued call) has run
  // once the loop has settled; a child that died would also have been let go by then.
  ASSERT_TRUE(testsupport::settleEventLoop());
  EXPECT_EQ(_releasedProcessCount(), releasedBefore + 1);
  // service() builds a new instance here, so the running application is found, and then killed, by
  // a service that never started it.
  EXPECT_TRUE(runTask(service().isAppRunning()));
  runTask(service().killApp());
  EXPECT_TRUE(QTest::qWaitFor([] { return _releasedProcessCount() == 0; }, 5000))
      << "a released child is let go once it ends";
}

TEST_F(LaunchAppTest, MissingExecutableFailsAfterTheTokenWasWritten) {
  QFile::remove(AppConfig::appExecutable());
  // The executable is looked for only after the token is written; the token file left behind shows
  // that order.
  EXPECT_EQ(launch(), "应用程序不存在: " + AppConfig::appExecutable());
  EXPECT_TRUE(QFileInfo::exists(tokenFolder() + "/launch_token.json"));
}

struct ReadyRecordCase {
  const char* name;
  // A function and not fixed bytes, because the cases are built before any token exists and the
  // record must name the timestamp of the token made in the test.
  std::function<QByteArray(qint64 timestamp)> record;
  bool accepted;
  friend void PrintTo(const ReadyRecordCase& c, std::ostream* out) { *out << c.name; }
};

class ReadyRecordTest : public LaunchAppTest, public ::testing::WithParamInterface<ReadyRecordCase> {
 protected:
  void SetUp() override { LaunchAppTest::SetUp(); }
  void TearDown() override { LaunchAppTest::TearDown(); }
};

TEST_P(ReadyRecordTest, OnlyARecordNamingThisTokenIsAccepted) {
  timings.launchSignalWait = 400ms;
  // The token comes first: its timestamp goes into the record, and generating one later would
  // delete the ready file written below.
  const LaunchToken token = service()._generateLaunchToken();
  QFile ready(tokenFolder() + "/launch_ready.json");
  ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
  ready.write(GetParam().record(token.timestamp));
  // Closing flushes the record to disk, so the wait does not look at an empty file.
  ready.close();
  EXPECT_EQ(runTask(service().waitForAppReady(token)), GetParam().accepted);
}

// The stamp goes in as it is, so the caller decides between a number and quoted text: "pellamy"
// with 5 gives {"appName":"pellamy","tokenTimestamp":5}.
QByteArray record(const char* appName, const QByteArray& stamp) {
  return QByteArray(R"({"appName":")") + appName + R"(","tokenTimestamp":)" + stamp + "}";
}

// Each rejected case breaks one thing. previous_token is off by one, and half_written keeps 20
// bytes, {"appName":"pellamy", so it has the right name but neither a timestamp nor a closing
// brace.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadyRecordTest,
    ::testing::Values(
        ReadyRecordCase{"this_token", [](qint64 t) { return record("pellamy", QByteArray::number(t)); }, true},
        ReadyRecordCase{"previous_token", [](qint64 t) { return record("pellamy", QByteArray::number(t - 1)); },
                        false},
        ReadyRecordCase{"timestamp_as_text",
                        [](qint64 t) { return record("pellamy", '"' + QByteArray::number(t) + '"'); }, false},
        ReadyRecordCase{"monitor_name_is_not_enough", [](qint64 t) { return record("Tarvo", QByteArray::number(t)); },
                        false},
        ReadyRecordCase{"half_written", [](qint64 t) { return record("pellamy", QByteArray::number(t)).left(20); },
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef Q_OS_WIN
TEST_F(LaunchAppTest, OnlyItsOwnerCanReadTheTokenEvenWhereAnOlderOneWasOpenToAll) {
  const QString path = tokenFolder() + "/launch_token.json";
  for (const char* when : {"first token", "over a token readable by all"}) {
    service()._generateLaunchToken();
    // Qt reports the current user's rights in the User bits besides the Owner bits, so they are
    // masked out before the comparison.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        << when;
    // Opens the file to all for the second pass. Rewriting an existing file normally keeps its
    // permissions, so the service has to narrow them itself.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::ReadOther);
  }
}
#endif

TEST_F(LaunchAppTest, NewTokenRemovesTheReadyFileOfTheLastLaunch) {
  const LaunchToken first = service()._generateLaunchToken();
  QFile ready(tokenFolder() + "/launch_ready.json");
  ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
  // This record names the first token correctly, so the file is removed for being old and not for
  // being malformed.
  ready.write(record("pellamy", QByteArray::number(first.timestamp)));
  ready.close();
  service()._generateLaunchToken();
  EXPECT_FALSE(ready.exists());
}

}  // namespace
}  // namespace launcher
