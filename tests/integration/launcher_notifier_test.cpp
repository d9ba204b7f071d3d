// The state holder driving the real services: the reference update service on loopback, real
// packages of the stand-in application, real installs and launches.
#include "app/state/launcher_notifier.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/components/launcher_button.h"
#include "app/config/app_config.h"
#include "app/pages/update_page.h"
#include "app/platform/preference_store.h"
#include "app/utils/async_guard.h"
#include "app/utils/error_classifier.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "tests/support/app_packages.h"
#include "tests/support/fake_clock.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/forwarding_tools.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/live_service_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"
#include "tests/support/stored_reports.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace launcher {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into an unnamed
// namespace, so it stands outside the one below. Failed comparisons then show the status by name.
inline void PrintTo(DownloadStatus status, std::ostream* out) {
  *out << toString(status).toStdString();
}

namespace {

using namespace std::chrono_literals;
using testsupport::runTask;


// Fixture that runs a real LauncherNotifier against the update service on loopback. A test
// prepares the installed and published versions, lets the notifier check, install or launch, and
// then reads its current state, the states it published, the log and the files on disk. The
// notifier is made at the first notifier() call, so whatever it should find at initialisation must
// be in place before that. Installing needs an earlier checkUpdate(), which brings in the offer.
class LauncherNotifierTest : public testsupport::LiveServiceFixture {
 protected:
  void TearDown() override {
    // Kills must work again before the application is ended, and the notifier must still exist to
    // do it. Only then does the base fixture remove the service and the folders.
    tools.ignoreKill = false;
    if (_notifier) runTask(_notifier->launcherService().killApp());
    _notifier.reset();
    LiveServiceFixture::TearDown();
  }

  // Made on first use and initialised, as the flow does; every state it publishes is kept.
  LauncherNotifier& notifier() {
    if (!_notifier) {
      _notifier = std::make_unique<LauncherNotifier>(notifierOptions());
      // Connected before initialisation is awaited, so the states published during that wait are
      // kept too. Being the first connection, it also runs before any handler a test adds.
      QObject::connect(
          _notifier.get(), &LauncherNotifier::stateChanged,
          [this](const LauncherState&, const LauncherState& now) { published.append(now); });
      runTask(_notifier->initialized());
    }
    return *_notifier;
  }

  // The failure text of a launch, or nothing when it succeeded.
  std::optional<QString> failureOf(QCoro::Task<> launch) {
    // A QCoro task starts running when it is called, before this helper is entered, but it stores
    // an exception until it is awaited. So a refusal thrown at once still arrives inside this try.
    try {
      runTask(std::move(launch), 30s);
      return std::nullopt;
    } catch (const Failure& failure) {
      return failure.message();
    }
  }

  // Drops only neighbouring repeats: idle, downloading, downloading, completed gives idle,
  // downloading, completed. A status that comes back later is listed again.
  QList<DownloadStatus> statuses() const {
    QList<DownloadStatus> seen;
    for (const LauncherState& state : published) {
      if (seen.isEmpty() || seen.last() != state.downloadProgress().status)
        seen << state.downloadProgress().status;
    }
    return seen;
  }

  // Copies of the states, so earlier ones stay readable after the notifier has moved on.
  QList<LauncherState> published;

 private:
  std::unique_ptr<LauncherNotifier> _notifier;
};

TEST_F(LauncherNotifierTest, StartsInTheInitialStateAndReadsTheInstallation) {
  installApp("1.0.0");
  EXPECT_EQ(notifier().state().installedAppVersion(), "1.0.0");
  EXPECT_EQ(notifier().state().launcherVersion(), "1.0.4+5");
  EXPECT_EQ(notifier().state().stage(), UpdateStage::idle);
  EXPECT_EQ(notifier().state().downloadProgress(), DownloadProgress());
  EXPECT_TRUE(logged("[INFO] 初始化 已装版本=1.0.0 文件存在=true 路径=" +
                     QDir(AppConfig::appRoot()).filePath("pellamy.exe")));
  // Every waiter hears of it, also one that comes late.
  runTask(notifier().initialized());
  EXPECT_TRUE(notifier().isInitialized());
}

TEST_F(LauncherNotifierTest, ARecordedVersionWithoutItsExecutableCountsAsNotInstalled) {
  // Only the preference is written; no application is installed beside it.
  ASSERT_TRUE(PreferenceStore::shared().setString("pellamy_version", "2.3.1"));
  EXPECT_EQ(notifier().state().installedAppVersion(), std::nullopt);
  EXPECT_TRUE(logged("[INFO] 初始化 已装版本=2.3.1 文件存在=false"));
  EXPECT_TRUE(logged("[WARN] 记着版本号但可执行文件不在，按未安装处理"));
  // The stored version is left as it was; only the state treats the application as missing.
  EXPECT_EQ(PreferenceStore::shared().getString("pellamy_version"), "2.3.1");
}

TEST_F(LauncherNotifierTest, AnInterruptedInstallIsPutBackBeforeTheVersionIsRead) {
  installApp("1.0.0");
  // As a run killed between moving the old folder aside and unpacking the new one leaves it.
  const QString backup = AppConfig::appRoot() + "_backup";
  // After the rename there is no application folder, only the backup. As a version without its
  // executable counts as not installed, reading 1.0.0 below means the folder was back before the
  // version was judged.
  ASSERT_TRUE(QDir().rename(AppConfig::appRoot(), backup));
  EXPECT_EQ(notifier().state().installedAppVersion(), "1.0.0");
  EXPECT_TRUE(QFileInfo(AppConfig::appExecutable()).isFile());
}

TEST_F(LauncherNotifierTest, AFailedCheckBlocksOnlyWhileTheCachedMinimumIsFresh) {
  installApp("1.0.0");
  // The release is not published as forced. It becomes forced for this installation because 1.0.0
  // lies below the minimum of 2.0.0.
  publishApp("2.0.0", {.minimum = "2.0.0"});
  runTask(notifier().checkUpdate());
  ASSERT_TRUE(notifier().state().availableUpdate().has_value());
  EXPECT_TRUE(notifier().state().availableUpdate()->forceUpdate) << "below the minimum";
  EXPECT_EQ(notifier().state().stage(), UpdateStage::ready);

  server.reset();  // the service goes away
  // Cleared so that published.first() below is the first state of the failing check.
  published.clear();
  runTask(notifier().checkUpdate());
  const LauncherState& blocked = notifier().state();
  EXPECT_TRUE(blocked.offlineBlocked());
  EXPECT_EQ(blocked.requiredMinVersion(), "2.0.0");
  EXPECT_EQ(blocked.stage(), UpdateStage::error);
  ASSERT_TRUE(blocked.lastError().has_value());
  EXPECT_EQ(blocked.lastError()->type, LauncherErrorType::offline) << "nothing listens any more";
  EXPECT_EQ(blocked.errorMessage(), blocked.lastError()->displayMessage());
  // A failed check leaves all numbers at zero and carries the same message as the error, so the
  // progress display and the error text cannot disagree.
  EXPECT_EQ(blocked.downloadProgress(), DownloadProgress(DownloadStatus::failed, 0, 0, 0, 0,
                                                         blocked.lastError()->displayMessage()));
  EXPECT_FALSE(blocked.isCheckingUpdate());
  // An assertion and not an expectation, since first() on an empty list would be invalid.
  ASSERT_GE(published.size(), 3);
  EXPECT_TRUE(published.first().isCheckingUpdate());
  EXPECT_EQ(published.first().stage(), UpdateStage::checking);
  EXPECT_EQ(published.first().downloadProgress().status, DownloadStatus::checking);

  // 24 * 3600 * 1000 is 86,400,000 ms, one day. The extra millisecond steps past the limit, so the
  // test does not depend on how the exact boundary is treated.
  clock.advanceMs(24 * 3600 * 1000 + 1);  // the answer is now too old to hold
  runTask(notifier().checkUpdate());
  EXPECT_FALSE(notifier().state().offlineBlocked());
  EXPECT_EQ(notifier().state().requiredMinVersion(), std::nullopt);
  // The check has still failed, so the stage stays error; only the block and the required minimum
  // are gone.
  EXPECT_EQ(notifier().state().stage(), UpdateStage::error);

  // A check that works again forgets the error.
  startServer();
  runTask(notifier().checkUpdate());
  EXPECT_EQ(notifier().state().lastError(), std::nullopt);
  EXPECT_EQ(notifier().state().errorMessage(), std::nullopt);
  EXPECT_EQ(notifier().state().stage(), UpdateStage::ready);
}

TEST_F(LauncherNotifierTest, NothingNewerClearsTheOffer) {
  installApp("1.0.0");
  // The published version equals the installed one, so the check succeeds but has nothing to
  // offer.
  publishApp("1.0.0");
  runTask(notifier().checkUpdate());
  EXPECT_EQ(notifier().state().availableUpdate(), std::nullopt);
  EXPECT_EQ(notifier().state().stage(), UpdateStage::ready);
  EXPECT_EQ(notifier().state().downloadProgress().status, DownloadStatus::idle);
  EXPECT_EQ(notifier().cacheService().getVersionCache(), std::nullopt) << "only an offer is cached";
}

struct InstallCase {
  const char* name;
  const char* build;
  // The version as it must be stored: 2.0.0 with build 17 is recorded as 2.0.0+17.
  const char* recorded;
  friend void PrintTo(const InstallCase& c, std::ostream* out) { *out << c.name; }
};

class DownloadAndInstallTest : public LauncherNotifierTest,
                               public ::testing::WithParamInterface<InstallCase> {
 protected:
  void SetUp() override { LauncherNotifierTest::SetUp(); }
  void TearDown() override { LauncherNotifierTest::TearDown(); }
};

TEST_P(DownloadAndInstallTest, PublishesEachPhaseAndRecordsTheNewVersion) {
  installApp("1.0.0");
  publishApp("2.0.0", {.buildNumber = GetParam().build});
  runTask(notifier().checkUpdate());
  // Drops the states of the check, so the phases below belong to the installation alone.
  published.clear();

  runTask(notifier().downloadAndInstall(), 60s);

  const LauncherState& state = notifier().state();
  EXPECT_EQ(state.installedAppVersion(), GetParam().recorded);
  EXPECT_EQ(state.availableUpdate(), std::nullopt);
  EXPECT_EQ(state.stage(), UpdateStage::ready);
  EXPECT_EQ(state.downloadProgress(), DownloadProgress(DownloadStatus::completed, 1.0, 0, 0, 0));
  EXPECT_EQ(statuses().last(), DownloadStatus::completed);
  // Needed beside the order check below: indexOf gives -1 for a missing status, so a missing
  // downloading would pass that comparison. A missing installing fails it.
  EXPECT_TRUE(statuses().contains(DownloadStatus::downloading));
  EXPECT_LT(statuses().indexOf(DownloadStatus::downloading),
            statuses().indexOf(DownloadStatus::installing));
  // The installing stage is published before the first installation report.
  bool sawInstallingStage = false;
  // Looks at the stage, which is a separate field from the download status compared above.
  for (const LauncherState& s : published)
    sawInstallingStage |= s.stage() == UpdateStage::installing;
  EXPECT_TRUE(sawInstallingStage);
  EXPECT_EQ(PreferenceStore::shared().getString("pellamy_version"), GetParam().recorded);
  // This file comes out of the package and holds the version without its build number, so it shows
  // that the new files were unpacked and not just that the preference changed.
  EXPECT_EQ(testsupport::readAll(AppConfig::appRoot() + "/version.txt"), "2.0.0");
  EXPECT_TRUE(
      logged(QStringLiteral("[INFO] 安装完成 %1 文件存在=true 路径=%2")
                 .arg(QString::fromLatin1(GetParam().recorded), AppConfig::appExecutable())));
}

INSTANTIATE_TEST_SUITE_P(Builds, DownloadAndInstallTest,
                         ::testing::Values(InstallCase{"with_build_number", "17", "2.0.0+17"},
                                           InstallCase{"without_build_number", "", "2.0.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherNotifierTest, ASecondDownloadWhileOneRunsPublishesNothing) {
  installApp("1.0.0");
  publishApp("2.0.0");
  runTask(notifier().checkUpdate());

  // The call runs as far as its first suspension, so the download is already under way on the next
  // line and its opening states are counted in before.
  QCoro::Task<> first = notifier().downloadAndInstall();
  const qsizetype before = published.size();
  QCoro::Task<> second = notifier().downloadAndInstall();
  // Ready without being awaited: the second call returned at once instead of queueing behind the
  // first.
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(published.size(), before);
  // The first download is still awaited to its end, which shows that the refused call did not
  // disturb it.
  runTask(std::move(first), 60s);
  EXPECT_EQ(notifier().state().installedAppVersion(), "2.0.0");
}

TEST_F(LauncherNotifierTest, ACancelledOptionalDownloadReturnsToTheOfferWithoutAnError) {
  installApp("1.0.0");
  publishApp("2.0.0");
  runTask(notifier().checkUpdate());
  // Cancel at the first report of bytes, as the screen's button would.
  bool cancelled = false;
  QObject::connect(
      &notifier(), &LauncherNotifier::stateChanged,
      [&](const LauncherState&, const LauncherState& now) {
        // The flag keeps this to one cancel, because more downloading states, or those published
        // by the cancel itself, may enter the handler again.
        if (!cancelled && now.downloadProgress().status == DownloadStatus::downloading) {
          cancelled = true;
          notifier().cancelDownload();
        }
      });

  runTask(notifier().downloadAndInstall(), 60s);

  ASSERT_TRUE(cancelled);
  const LauncherState& state = notifier().state();
  EXPECT_EQ(state.stage(), UpdateStage::ready);
  EXPECT_EQ(state.lastError(), std::nullopt);
  EXPECT_EQ(state.errorMessage(), std::nullopt);
  // Progress is back at its default value and not at failed: a cancel by the user is not treated
  // as an error.
  EXPECT_EQ(state.downloadProgress(), DownloadProgress());
  EXPECT_TRUE(state.availableUpdate().has_value()) << "the offer stands";
  EXPECT_EQ(state.installedAppVersion(), "1.0.0");
  EXPECT_EQ(testsupport::readAll(AppConfig::appRoot() + "/version.txt"), "1.0.0") << "nothing was unpacked";
}

TEST_F(LauncherNotifierTest, AForcedDownloadCannotBeCancelled) {
  installApp("1.0.0");
  publishApp("2.0.0", {.buildNumber = "3", .force = true});
  runTask(notifier().checkUpdate());
  ASSERT_TRUE(notifier().state().availableUpdate()->forceUpdate);
  int cancels = 0;
  QObject::connect(
      &notifier(), &LauncherNotifier::stateChanged,
      [&](const LauncherState& before, const LauncherState& now) {
        if (now.downloadProgress().status == DownloadStatus::downloading && cancels == 0) {
          ++cancels;
          // The fixture's handler was connected first and has already appended the present state,
          // so the count can only grow here if cancelDownload() publishes something.
          const qsizetype count = published.size();
          notifier().cancelDownload();
          EXPECT_EQ(published.size(), count) << "a refused cancel publishes nothing";
          (void)before;
        }
      });

  runTask(notifier().downloadAndInstall(), 60s);
  // Proves that a cancel was really tried; without it the test would also pass if no downloading
  // state had been published.
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(notifier().state().downloadProgress().status, DownloadStatus::completed);
  EXPECT_EQ(notifier().state().installedAppVersion(), "2.0.0+3");
}

TEST_F(LauncherNotifierTest, AFailedDownloadKeepsTheInstalledVersionAndCarriesTheError) {
  installApp("1.0.0");
  publishApp("2.0.0");
  runTask(notifier().checkUpdate());
  // The package changes after it was announced: its checksum no longer matches.
  const auto release = updateserver::Manifest::load(releases()).releases.first();
  testsupport::writeFile(releases() + "/" + release.path, "not the package");

  runTask(notifier().downloadAndInstall(), 60s);

  const LauncherState& state = notifier().state();
  EXPECT_EQ(state.stage(), UpdateStage::error);
  ASSERT_TRUE(state.lastError().has_value());
  EXPECT_EQ(state.errorMessage(), state.lastError()->displayMessage());
  EXPECT_EQ(state.downloadProgress(), DownloadProgress(DownloadStatus::failed, 0, 0, 0, 0,
                                                       state.lastError()->displayMessage()));
  EXPECT_EQ(state.installedAppVersion(), "1.0.0");
  // The offer survives the failure, unlike after a completed installation, which clears it.
  EXPECT_TRUE(state.availableUpdate().has_value());
  EXPECT_EQ(PreferenceStore::shared().getString("pellamy_version"), "1.0.0");
}

TEST_F(LauncherNotifierTest, TheUpdateScreenFollowsARealUpdateToOneLaunch) {
  installApp("1.0.0");
  publishApp("2.0.0", {.buildNumber = "5"});
  // Set before the first notifier() call, and short so that the countdown does not hold up the
  // test.
  timings.updateCountdown = 300ms;
  runTask(notifier().checkUpdate());
  published.clear();
  // Declared before the page, which keeps using the window and the launches counter; locals are
  // destroyed in reverse order, so the page goes first.
  testsupport::FakeWindowControl window;
  int launches = 0;
  UpdatePageInputs inputs;
  inputs.update = *notifier().state().availableUpdate();
  inputs.currentVersion = notifier().state().installedAppVersion();
  // The click handler cannot wait for the installation, so the task runs on by itself while
  // qWaitFor below turns the event loop.
  inputs.onUpdate = [this] { runGuarded(notifier().downloadAndInstall()); };
  // Only counts. The real launch is left out, so the test can see how often the page asks for one.
  inputs.onLaunch = [&] { ++launches; };
  inputs.onLater = [] {};
  UpdatePage page(notifier(), window, inputs);
  page.resize(720, 560);
  page.show();

  LauncherButton* start = nullptr;
  for (LauncherButton* button : page.findChildren<LauncherButton*>()) {
    if (button->label() == "立即更新") start = button;
  }
  // The button is found by its label, so a changed text stops the test here instead of clicking on
  // null.
  ASSERT_NE(start, nullptr);
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return launches > 0; }, 30000));
  // The countdown is what launches; once it has stopped, only something still queued could
  // launch a second time.
  EXPECT_FALSE(page.countdownRunning());
  ASSERT_TRUE(testsupport::settleEventLoop());
  EXPECT_FALSE(page.countdownRunning());
  EXPECT_EQ(launches, 1);
  // The leading idle comes from a state published after the click but before the first downloading
  // report.
  EXPECT_EQ(statuses(),
            (QList<DownloadStatus>{DownloadStatus::idle, DownloadStatus::downloading,
                                   DownloadStatus::installing, DownloadStatus::completed}));
  EXPECT_EQ(notifier().state().installedAppVersion(), "2.0.0+5");
}

TEST_F(LauncherNotifierTest, LaunchRefusalsComeInTheirOrder) {
  EXPECT_EQ(failureOf(notifier().launchApp()), "Pellamy还没有安装完成");
  EXPECT_EQ(notifier().state().errorMessage(), "Pellamy还没有安装完成");

  // Installed after the notifier had read an empty installation. The launch below still succeeds,
  // so it does not rely on what was found at initialisation.
  installApp("1.0.0");
  EXPECT_EQ(failureOf(notifier().launchApp()), std::nullopt);
  EXPECT_EQ(notifier().state().errorMessage(), std::nullopt);

  // The application from the successful launch above is still running and is what causes this
  // refusal.
  EXPECT_EQ(failureOf(notifier().launchApp()), "Pellamy已经在运行了");
  EXPECT_EQ(notifier().state().errorMessage(), "Pellamy已经在运行了");

  // A pending forced update wins over the running process.
  publishApp("2.0.0", {.force = true});
  // The forced update is known to the notifier only after this check.
  runTask(notifier().checkUpdate());
  EXPECT_EQ(failureOf(notifier().launchApp()), "有一个必须安装的新版本");
  EXPECT_EQ(notifier().state().errorMessage(), "有一个必须安装的新版本");
}

TEST_F(LauncherNotifierTest, AFailedLaunchSaysSoAndPassesTheReasonOn) {
  installApp("1.0.0");
  env.set("PELLAMY_DEMO_CRASH_CODE", "3");
  EXPECT_EQ(failureOf(notifier().launchApp()), "应用程序启动后立即崩溃（退出码 3）");
  // The two texts differ on purpose: the caller gets the exact reason with the exit code, while
  // the state holds the general sentence.
  EXPECT_EQ(notifier().state().errorMessage(), "Pellamy没能启动起来");
}

TEST_F(LauncherNotifierTest, ForceRestartEndsTheRunningApplicationAndStartsItAgain) {
  installApp("1.0.0");
  ASSERT_EQ(failureOf(notifier().launchApp()), std::nullopt);
  // Kept to compare with the record written after the restart; a leftover file from the first
  // process would be equal.
  const QByteArray firstReady =
      testsupport::readAll(AppConfig::appRoot() + "/Tokens/launch_ready.json");
  clock.advanceMs(1000);  // the next token is a new one

  EXPECT_EQ(failureOf(notifier().forceRestartApp()), std::nullopt);
  EXPECT_TRUE(logged("[WARN] 用户选择结束残留进程后重开"));
  EXPECT_EQ(tools.kills, 1);
  EXPECT_NE(testsupport::readAll(AppConfig::appRoot() + "/Tokens/launch_ready.json"), firstReady)
      << "a new process answered a new token";
}

TEST_F(LauncherNotifierTest, ForceRestartGivesUpWaitingAfterTwentyChecksAndIsRefused) {
  installApp("1.0.0");
  ASSERT_EQ(failureOf(notifier().launchApp()), std::nullopt);
  tools.ignoreKill = true;
  // The first launch made checks of its own, so the count starts again here.
  tools.runningChecks = 0;

  // The kill is ignored, so the process never goes away. The restart stops waiting and goes on to
  // launchApp, which refuses as it would for any running application.
  EXPECT_EQ(failureOf(notifier().forceRestartApp()), "Pellamy已经在运行了");
  // Twenty checks while waiting, and the launch's own.
  EXPECT_EQ(tools.runningChecks, 21);
  EXPECT_EQ(notifier().state().errorMessage(), "Pellamy已经在运行了");
}

TEST_F(LauncherNotifierTest, EmergencyChoiceIsRecordedAndLogged) {
  notifier().allowEmergencyLaunch();
  EXPECT_TRUE(notifier().state().emergencyLaunchAllowed());
  EXPECT_TRUE(logged("[WARN] 用户选择应急启动：跳过离线阻断，用当前已装版本开工"));
}

TEST_F(LauncherNotifierTest, SelfUpdateWithNothingNewerCarriesOnAndAFailureIsLoggedNotThrown) {
  // No launcher release has been published, so false means there was nothing to hand over to, and
  // no error is logged.
  EXPECT_FALSE(runTask(notifier().applyLauncherSelfUpdate()));
  EXPECT_FALSE(logged("启动器自更新失败"));

  server.reset();
  // With the server gone the result is the same false, so the caller goes on with the normal
  // start. The error appears only in the log, and stage and progress stay as they were.
  EXPECT_FALSE(runTask(notifier().applyLauncherSelfUpdate()));
  EXPECT_TRUE(logged("[ERROR] 启动器自更新失败，继续走正常启动"));
  EXPECT_EQ(notifier().state().stage(), UpdateStage::idle);
  EXPECT_EQ(notifier().state().downloadProgress(), DownloadProgress());
}

TEST_F(LauncherNotifierTest, OneFailureAndOneSuccessReportLeaveARun) {
  installApp("1.0.0");
  runTask(notifier().reportStartup(false, LauncherStage::checkUpdate,
                                   QStringLiteral("连不上更新服务器")));
  // Dropped although its stage differs from the first: one failure report per run is the limit,
  // and the first one is kept. The second success below is dropped as well, so four calls leave
  // two records.
  runTask(notifier().reportStartup(false, LauncherStage::launch,
                                   QStringLiteral("Pellamy没能启动起来")));
  runTask(notifier().reportStartup(true));
  runTask(notifier().reportStartup(true));

  const auto stored = testsupport::storedReports(releases(), server.get());
  ASSERT_EQ(stored.size(), 2);
  const nlohmann::json& failure = stored[0].report;
  EXPECT_EQ(failure["succeeded"], false);
  EXPECT_EQ(failure["stage"], "checkUpdate");
  EXPECT_EQ(failure["error"], "连不上更新服务器");
  EXPECT_EQ(failure["appVersion"], "1.0.0");
  const nlohmann::json& success = stored[1].report;
  EXPECT_EQ(success["succeeded"], true);
  // A success carries both fields as null instead of leaving them out.
  EXPECT_TRUE(success["stage"].is_null());
  EXPECT_TRUE(success["error"].is_null());
  EXPECT_EQ(success["deviceId"], failure["deviceId"]);

  // What the operator sees.
  QProcess reports;
  // Runs the operator's tool as a separate process over the same releases folder, so it reads what
  // the service stored on disk.
  reports.start(QStringLiteral(UPDATE_SERVER_BINARY), {"reports", "--root", releases()});
  ASSERT_TRUE(reports.waitForFinished(20000));
  EXPECT_EQ(reports.exitCode(), 0);
  const QString out = QString::fromUtf8(reports.readAllStandardOutput());
  EXPECT_TRUE(out.startsWith("2 startup reports from 1 device (1 address) in ")) << out.toStdString();
  EXPECT_TRUE(out.contains("stage=checkUpdate error=\"连不上更新服务器\"")) << out.toStdString();
  // The spaces are matched with " +" so that column widths may change without breaking the test.
  EXPECT_TRUE(out.contains(QRegularExpression("\\n  1\\.0\\.0 +1 +1 +0 +0 +1\\n"))) << out.toStdString();
  // The device's failure came before its success, so its latest start counts as good.
  EXPECT_TRUE(out.contains("Devices whose latest start failed: 0\n")) << out.toStdString();
}

}  // namespace
}  // namespace launcher
