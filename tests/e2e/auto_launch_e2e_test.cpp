// Whole starts of the built launcher, offscreen, against the reference update service in this
// process and the stand-in cashier client: what a shop computer goes through.
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QDirIterator>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/config/app_config.h"
#include "app/platform/system_tools.h"
#include "app/services/update_api_client.h"
#include "build_settings.h"
#include "tests/support/app_packages.h"
#include "tests/support/endpoint_signing.h"
#include "tests/e2e/auto_launch_fixture.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/launcher_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tools/update-server/endpoint_document.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/rollout.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace launcher {
namespace {

// Nothing is installed beforehand, so the launcher has to take the first-installation path without
// anyone answering a question. The program file, the version text, the stored preference and the
// report must all agree on 1.0.0, and the two log lines pin the stages between them.
TEST_F(AutoLaunchE2eTest, AFreshComputerInstallsLaunchesReportsAndEndsWithZero) {
  publishApp("1.0.0");
  LauncherProcess launcher;
  launcher.start({});

  EXPECT_EQ(launcher.waitForExit(60s), 0) << launcher.standardError().toStdString();
  EXPECT_TRUE(QFileInfo(appFile("pellamy.exe")).isFile());
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
  EXPECT_EQ(preference("pellamy_version"), "1.0.0");
  EXPECT_TRUE(logged("[INFO] 首次安装完成，去启动"));
  EXPECT_TRUE(logged("[INFO] 主程序已就绪，启动器退出"));
  EXPECT_TRUE(clientRuns()) << "the client outlives the launcher";
  const auto sent = reports();
  // This has to stop the test on a mismatch, because sent[0] below needs an element to read.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].report["succeeded"], true);
  EXPECT_EQ(sent[0].report["appVersion"], "1.0.0");
}

// Follows a declined offer to its end: the update page is 720x560, the launch screen after the
// decline is 560x420, and the old version starts. The version file and the stored preference must
// both still say 1.0.0.
TEST_F(AutoLaunchE2eTest, AnOptionalUpdateDeclinedLaunchesTheInstalledVersionInTheSmallWindow) {
  installApp("1.0.0");
  publishApp("1.1.0");
  env.set("PELLAMY_DEMO_READY_DELAY_MS", "2000");  // time to look at the launch screen
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  // Steps that the rest depends on use ASSERT, so a page that never appears ends the test here
  // with the launcher's error output instead of a row of later failures.
  ASSERT_TRUE(shows(launcher, "发现新版本")) << launcher.standardError().toStdString();
  EXPECT_EQ(launcher.command("size"), "ok size 720x560");
  EXPECT_TRUE(shows(launcher, "稍后更新"));
  ASSERT_TRUE(click(launcher, "稍后更新"));
  ASSERT_TRUE(shows(launcher, "正在启动Pellamy"));
  EXPECT_EQ(launcher.command("size"), "ok size 560x420");
  EXPECT_EQ(launcher.waitForExit(30s), 0);
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
  EXPECT_EQ(preference("pellamy_version"), "1.0.0");
  EXPECT_TRUE(clientRuns());
}

// Moves the rollout percentage across this computer's own place. At 0 and at exactly that place
// the update must be withheld, and one per cent more must offer it: for a place of 37, 37 per cent
// leaves the computer out and 38 takes it in. The place is worked out from the hash the launcher
// itself sends, so the test does not depend on which computer runs it.
TEST_F(AutoLaunchE2eTest, AStagedReleaseIsOfferedOnlyOnceItsRolloutReachesThisComputer) {
  installApp("1.0.0");
  publishApp("1.1.0");
  const updateserver::ReleaseName staged{releases(), "pellamy", "1.1.0", {}};
  QStringList requests;
  // Every later start adds its request lines to this same list, so the filters below search all
  // starts made so far.
  server->setRequestLog([&requests](const QString& line) { requests.append(line); });
  // Starts the launcher and lets it go on with the installed client unless an update is offered.
  const auto startOutsideTheRollout = [&] {
    LauncherProcess launcher(LauncherProcess::Kind::driven);
    launcher.start({});
    EXPECT_EQ(launcher.waitForExit(30s), 0) << logLines().join('\n').toStdString();
    EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
    // The client outlives the launcher that started it; ending it here keeps the next start from
    // meeting a client that is already running.
    testsupport::runTask(SystemTools::platform().killProcesses("pellamy.exe"));
  };

  // At 0 per cent even a computer whose place is 0 is left out.
  updateserver::setRollout(staged, 0, false);
  startOutsideTheRollout();
  // Both checks carry this computer's hash, and nothing else that names it.
  const QRegularExpression sent(QStringLiteral("checkUpdate\\?.*&deviceHash=([0-9a-f]{16})(?:\\s|$)"));
  // The filter takes the text literally, question mark included, so it does not pick up
  // checkLauncherUpdate. The pattern wants white space or the end straight after the 16 digits,
  // which means the hash has to be the last parameter.
  const QRegularExpressionMatch match = sent.match(requests.filter("checkUpdate?").join('\n'));
  ASSERT_TRUE(match.hasMatch()) << requests.join('\n').toStdString();
  const QString hash = match.captured(1);
  EXPECT_FALSE(requests.filter("checkLauncherUpdate?").filter("&deviceHash=" + hash).isEmpty());
  const int place = updateserver::rolloutBucket(hash, "pellamy", "1.1.0");

  // Just short of this computer's place: as if 1.1.0 did not exist.
  if (place > 0) {
    // A place of 0 has no lower percentage to try than the 0 per cent tested above, so this step
    // is left out for it.
    updateserver::setRollout(staged, place, false);
    startOutsideTheRollout();
  }

  // One more per cent takes it in.
  updateserver::setRollout(staged, place + 1, false);
  // Only this last start installs something and reaches the countdown, so the timing is shortened
  // just before it.
  env.set("LAUNCHER_TEST_TIMINGS", "updateCountdown=300");
  LauncherProcess inside(LauncherProcess::Kind::driven);
  inside.start({});
  ASSERT_TRUE(click(inside, "立即更新")) << logLines().join('\n').toStdString();
  EXPECT_EQ(inside.waitForExit(30s), 0);
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.1.0");
}

// Checks that the update window is fitted to the logical size of the screen, not to its physical
// pixels, and that the flow still works in the smaller window.
TEST_F(AutoLaunchE2eTest, OnASmallDenseDisplayTheUpdateWindowStaysWithinNineTenthsOfTheScreen) {
  installApp("1.0.0");
  publishApp("1.1.0");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.setScreen(QSize(1280, 720), 1.5);  // 853 x 480 logical pixels
  launcher.start({});

  ASSERT_TRUE(shows(launcher, "发现新版本")) << launcher.standardError().toStdString();
  // Nine tenths of the 480 logical pixels of height are 432, less than the usual 560, so the
  // height is cut. Nine tenths of 853 are about 767, which leaves the width of 720 as it is.
  EXPECT_EQ(launcher.command("size"), "ok size 720x432");
  ASSERT_TRUE(click(launcher, "稍后更新"));
  EXPECT_EQ(launcher.waitForExit(30s), 0);
}

// One click has to be enough: installation, countdown and launch follow without another answer.
// The single report naming 1.1.0 shows that no start of the old version was reported on the way.
TEST_F(AutoLaunchE2eTest, AnOptionalUpdateAcceptedInstallsAndLaunchesAfterTheCountdown) {
  installApp("1.0.0");
  publishApp("1.1.0");
  env.set("LAUNCHER_TEST_TIMINGS", "updateCountdown=600");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
  EXPECT_TRUE(shows(launcher, "更新已经装好了"));
  EXPECT_EQ(launcher.waitForExit(30s), 0);
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.1.0");
  EXPECT_EQ(preference("pellamy_version"), "1.1.0");
  EXPECT_TRUE(clientRuns());
  ASSERT_EQ(reports().size(), 1);
  EXPECT_EQ(reports()[0].report["appVersion"], "1.1.0");
}

// The countdown must not depend on the window being visible. This test sets no shorter countdown
// of its own, which leaves time for both window commands before the client starts.
TEST_F(AutoLaunchE2eTest, MinimisingAndRestoringDuringTheCountdownStillStartsTheNewVersion) {
  installApp("1.0.0");
  publishApp("1.1.0");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
  ASSERT_TRUE(shows(launcher, "更新已经装好了"));
  EXPECT_EQ(launcher.command("minimize"), "ok minimize");
  EXPECT_EQ(launcher.command("restore"), "ok restore");
  EXPECT_EQ(launcher.waitForExit(30s), 0) << "the countdown went on and started the client";
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.1.0");
  EXPECT_TRUE(clientRuns());
}

// Someone who presses the second button straight after the first must not disturb the update. A
// package already in the cache keeps the launcher busy with checking and showing no download
// progress, and the second click is aimed at exactly that gap.
TEST_F(AutoLaunchE2eTest, LaterRightAfterUpdateChangesNothingWhileACachedPackageIsChecked) {
  installApp("1.0.0");
  // The size argument is 67108864; a package that large makes the check of the cached copy last
  // long enough for the commands below to arrive during it.
  publishApp("1.1.0", false, std::nullopt, 64 << 20);
  // A package downloaded whole by an earlier run: it is hashed again before any progress shows.
  QDirIterator published(releases(), {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
  // next() may only be called when there is an entry, so a missing package ends the test here.
  ASSERT_TRUE(published.hasNext());
  const QString package = published.next();
  const QString cached = env.launcherRoot() + "/temp/pellamy/" + QFileInfo(package).fileName();
  // QFile::copy() does not create folders, so the cache folder has to exist before the copy.
  QDir().mkpath(QFileInfo(cached).absolutePath());
  ASSERT_TRUE(QFile::copy(package, cached));
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
  // The answer "missing" means that the button is no longer on the screen. An "ok" would mean that
  // the offer could still be declined after it was accepted.
  EXPECT_EQ(launcher.command("click 稍后更新"), "missing click 稍后更新") << "the offer's answers went with the choice";
  // The cached package is still being checked: the screen says work has begun.
  EXPECT_EQ(launcher.command("find 准备中"), "ok find 准备中");
  EXPECT_EQ(launcher.waitForExit(60s), 0) << launcher.standardError().toStdString();
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.1.0");
  EXPECT_TRUE(clientRuns());
  // This log line is written when an action arrives during an update and is ignored. Its absence
  // shows that the screen itself withheld the button, and that the flow did not have to reject the
  // click.
  EXPECT_FALSE(logged("[INFO] 更新进行中，忽略更新页的操作")) << "no click reached the flow at all";
  ASSERT_EQ(reports().size(), 1) << "one start, of the new version";
  EXPECT_EQ(reports()[0].report["appVersion"], "1.1.0");
}

// A forced update offers no way to put it off; declining it means leaving. That counts as a normal
// end with code 0, yet no client runs and no report is sent, since no start was attempted.
TEST_F(AutoLaunchE2eTest, AForcedUpdateDeclinedEndsWithZeroAndStartsNothing) {
  installApp("1.0.0");
  publishApp("2.0.0", true);
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(shows(launcher, "必须更新后才能继续使用")) << launcher.standardError().toStdString();
  EXPECT_TRUE(lacks(launcher, "稍后更新"));
  ASSERT_TRUE(click(launcher, "退出"));
  EXPECT_EQ(launcher.waitForExit(20s), 0);
  EXPECT_FALSE(clientRuns());
  EXPECT_TRUE(reports().isEmpty());
}

// With no service to ask, the launcher decides from the answer it cached. That answer demands at
// least 2.0.0 while 1.0.0 is installed, so the ordinary way to continue must be missing and only
// the emergency start may open the shop.
TEST_F(AutoLaunchE2eTest, OfflineWithAFreshMinimumAboveTheInstalledVersionOnlyAllowsAnEmergencyStart) {
  installApp("1.0.0");
  nlohmann::ordered_json cache;
  cache["latestVersion"] = "2.0.0";
  cache["forceUpdate"] = true;
  cache["minSupportedVersion"] = "2.0.0";
  // The current time makes the cached answer fresh, which is what gives its minimum version the
  // power to block.
  cache["timestamp"] = QDateTime::currentMSecsSinceEpoch();
  setPreference("version_cache", cache.dump());
  // Nothing listens on this port, so connections are refused straight away and the test need not
  // sit through a timeout.
  useApi(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::LoopbackHttpServer::closedPort()));
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(shows(launcher, "先开门做生意")) << launcher.standardError().toStdString();
  EXPECT_TRUE(shows(launcher, "重试"));
  EXPECT_TRUE(shows(launcher, "退出"));
  EXPECT_TRUE(lacks(launcher, "用当前版本继续"));
  ASSERT_TRUE(click(launcher, "先开门做生意"));
  EXPECT_EQ(launcher.waitForExit(30s), 0);
  EXPECT_TRUE(logged("[WARN] 用户选择应急启动：跳过离线阻断，用当前已装版本开工"));
  EXPECT_TRUE(clientRuns());
}

// A 404 is an answer, unlike the silence of an offline service, so the page leaves out the retry.
// No cached minimum stands against the installed version either, so it can be continued with in
// the ordinary way and the emergency start is not shown.
TEST_F(AutoLaunchE2eTest, ACheckAnsweredWithNotFoundOffersTheInstalledVersionButNoRetry) {
  installApp("1.0.0");
  testsupport::LoopbackHttpServer missing;  // answers 404 to everything
  useApi(missing.baseUrl().toString());
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(shows(launcher, "用当前版本继续")) << launcher.standardError().toStdString();
  EXPECT_TRUE(shows(launcher, "退出"));
  EXPECT_TRUE(lacks(launcher, "重试"));
  EXPECT_TRUE(lacks(launcher, "先开门做生意"));
  ASSERT_TRUE(click(launcher, "用当前版本继续"));
  EXPECT_EQ(launcher.waitForExit(30s), 0);
  EXPECT_TRUE(clientRuns());
}

// The client first exits with code 3 and then, after a retry, starts properly. The page must offer
// the retry and not the choice to end and reopen, which belongs to a client that is still running.
TEST_F(AutoLaunchE2eTest, AClientThatCrashesAtStartCanBeRetried) {
  installApp("1.0.0");
  publishApp("1.0.0");
  testsupport::writeFile(appFile("demo-app.json"), R"({"crashCode":3})");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(shows(launcher, "重试")) << launcher.standardError().toStdString();
  EXPECT_TRUE(lacks(launcher, "结束并重新打开"));
  EXPECT_TRUE(logged("[ERROR] 拉起主程序失败 | Exception: 应用程序启动后立即崩溃（退出码 3）"));
  // The client's settings are replaced before the click, so the retry runs the same program with a
  // different outcome. The delay of 1500 ms keeps the launch screen up long enough to be seen.
  testsupport::writeFile(appFile("demo-app.json"), R"({"readyDelayMs":1500})");
  ASSERT_TRUE(click(launcher, "重试"));
  EXPECT_TRUE(shows(launcher, "正在启动Pellamy"));
  EXPECT_EQ(launcher.waitForExit(30s), 0);
  EXPECT_TRUE(clientRuns());
  const auto sent = reports();
  // Both attempts are reported, in order: the crash with the stage "launch", then the success.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].report["stage"], "launch");
  EXPECT_EQ(sent[1].report["succeeded"], true);
}

// A client that is already running cannot be waited for, so the launcher offers to end it and
// start another. The test follows the old process by its id and the new one by name.
TEST_F(AutoLaunchE2eTest, AClientAlreadyRunningIsEndedAndStartedAgain) {
  installApp("1.0.0");
  publishApp("1.0.0");
  // A client left over from earlier, which never reports ready to us.
  env.set("PELLAMY_DEMO_ON_BAD_TOKEN", "stay");
  qint64 leftover = 0;
  ASSERT_TRUE(QProcess::startDetached(appFile("pellamy.exe"), {}, appFile({}), &leftover));
  // The leftover client took the setting over when it was started. Removing it now means that the
  // client started by the launcher behaves normally.
  env.set("PELLAMY_DEMO_ON_BAD_TOKEN", std::nullopt);
  // The launcher must not start before the leftover is visible as a process, or it would find
  // nothing to end.
  ASSERT_TRUE(waitUntil([&] { return clientRuns(); }, 5000ms));
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(shows(launcher, "结束并重新打开")) << launcher.standardError().toStdString();
  EXPECT_TRUE(lacks(launcher, "重试"));
  ASSERT_TRUE(click(launcher, "结束并重新打开"));
  EXPECT_EQ(launcher.waitForExit(30s), 0);
  EXPECT_TRUE(logged("[INFO] 结束残留进程后启动成功，启动器退出"));
  // clientRuns() alone could not tell the new client from the old one; the process id proves that
  // the leftover itself is gone.
  EXPECT_FALSE(testsupport::runTask(SystemTools::platform().isProcessIdRunning(leftover)));
  EXPECT_TRUE(clientRuns());
}

// Runs the whole handoff in its real direction: the client starts the launcher, ends when it sees
// the launcher's signal, and is started again once the update is in place. The test watches from
// outside through the client's process, the files left behind and the log.
TEST_F(AutoLaunchE2eTest, TheRunningClientHandsAnUpdateOverAndComesBackUpdated) {
  installApp("1.0.0");
  publishApp("1.1.0", true);
  // The client starts the launcher through a wrapper that keeps the launcher's exit code.
  const QString wrapper = env.root() + "/launcher-wrapper.sh";
  // The launcher is started by the client and not by this test, so its exit code cannot be read
  // from a process object here. The script writes the code to a file, whose appearance also tells
  // the test that the launcher has ended.
  testsupport::writeFile(wrapper,
                         QStringLiteral("#!/bin/sh\n'%1' \"$@\"\necho $? > '%2/launcher.exit'\n")
                             .arg(QStringLiteral(LAUNCHER_BINARY), env.root())
                             .toUtf8(),
                         true);
  // The launcher inherits its environment through the client, so the platform without a screen has
  // to be chosen before the client starts.
  env.set("QT_QPA_PLATFORM", "offscreen");
  env.set("PELLAMY_DEMO_LAUNCHER", wrapper.toLocal8Bit());
  QProcess client;
  client.setWorkingDirectory(appFile({}));
  client.start(appFile("pellamy.exe"), {"--handoff"});
  ASSERT_TRUE(client.waitForStarted());
  // QProcess gives 0 for a process that has ended, so the id is kept now; the name of the ready
  // file below contains it.
  const qint64 clientPid = client.processId();

  // The client sees the launcher's signal and ends; only then does the launcher install.
  ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 30000ms));
  EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
  EXPECT_TRUE(QFileInfo::exists(appFile(QStringLiteral("Tokens/update_handoff_%1.ready").arg(clientPid))));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(env.root() + "/launcher.exit"); }, 60000ms))
      << logLines().join('\n').toStdString();
  EXPECT_EQ(testsupport::readAll(env.root() + "/launcher.exit").trimmed(), "0");
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.1.0");
  EXPECT_EQ(preference("pellamy_version"), "1.1.0");
  EXPECT_TRUE(logged("[INFO] 有更新，切到更新页 1.1.0"));
  EXPECT_TRUE(clientRuns()) << "the updated client was started again";
}

// A plain sleep process plays the client that does not end. The launcher still signals that it is
// ready, waits for its limit and then refuses to install. It leaves with code 1, where a declined
// update leaves with 0.
TEST_F(AutoLaunchE2eTest, AClientThatNeverEndsStopsTheHandoffWithAMessage) {
  installApp("1.0.0");
  publishApp("1.1.0");
  QProcess stuck;
  stuck.start("sleep", {"60"});
  ASSERT_TRUE(stuck.waitForStarted());
  // The shorter limits bring the refusal while the 60-second process is still running; if that
  // process ended first, the update would be free to go on.
  env.set("LAUNCHER_TEST_TIMINGS", "handoffWait=1500,handoffStep=50");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({"--update", QStringLiteral("--wait-pid=%1").arg(stuck.processId())});

  ASSERT_TRUE(shows(launcher, "正在等待收银端安全退出")) << launcher.standardError().toStdString();
  EXPECT_TRUE(QFileInfo::exists(appFile(QStringLiteral("Tokens/update_handoff_%1.ready").arg(stuck.processId()))));
  ASSERT_TRUE(shows(launcher, "收银端仍未退出，为避免损坏程序文件，更新没有开始。请关闭收银端后重新操作。"));
  EXPECT_TRUE(logged(QStringLiteral("[WARN] 等待主程序退出超时 pid=%1").arg(stuck.processId())));
  ASSERT_TRUE(click(launcher, "退出"));
  EXPECT_EQ(launcher.waitForExit(20s), 1);
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0") << "nothing was installed";
  // The process is ended only after the launcher has given up, and is waited for so that the
  // QProcess object is not destroyed while it still runs.
  stuck.kill();
  stuck.waitForFinished();
}

// Two launchers share one computer here: the first is killed in the middle of an installation, and
// the second must notice what was left behind, restore 1.0.0 and start it.
TEST_F(AutoLaunchE2eTest, ALauncherKilledDuringAnInstallationPutsThePreviousVersionBackNextTime) {
  installApp("1.0.0");
  // The size argument is 67108864; a large package stretches the installation, so that the kill
  // below lands before it is finished.
  publishApp("1.1.0", false, std::nullopt, 64 * 1024 * 1024);
  // Update mode for a client that has already gone: the update installs without a question.
  LauncherProcess first;
  first.start({"--update", "--wait-pid=999999"});
  const QString backup = env.localAppData() + "/pellamy_backup";
  // The backup folder is the sign that the installation has begun to touch the installed version.
  // Killing the launcher earlier would leave nothing to repair.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(backup); }, 60000ms)) << "the installation began";
  first.kill();

  // The service has nothing newer any more; the next start repairs and launches what was there.
  QFile::remove(releases() + "/manifest.json");
  LauncherProcess second;
  second.start({});
  EXPECT_EQ(second.waitForExit(60s), 0);
  EXPECT_TRUE(logged("[WARN] 发现上次安装留下的备份目录，恢复到上一个可用版本"));
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
  // The backup has to be gone after the repair, since its presence is what makes a start believe
  // that an installation was interrupted.
  EXPECT_FALSE(QFileInfo::exists(backup));
  EXPECT_TRUE(clientRuns());
}

// Something on the shop computer that a crash, a full disk or a curious user broke.
struct Damage {
  const char* name;
  // A plain function pointer is enough because the lambdas below capture nothing. It takes the
  // base fixture, as the derived one is declared only after this struct, and the lambdas cast it
  // back.
  void (*apply)(AutoLaunchE2eTest& test);
  // GoogleTest finds this function by its name and prints the case's name with it, not the raw
  // bytes of the struct.
  friend void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }
};

// The using lines make these members public, so that the lambdas in the list of values, which are
// outside the class, can reach them.
class DamagedLocalFiles : public AutoLaunchE2eTest, public ::testing::WithParamInterface<Damage> {
 public:
  using AutoLaunchE2eTest::appFile;
  using AutoLaunchE2eTest::env;
  using AutoLaunchE2eTest::preferencesFile;
  using AutoLaunchE2eTest::setPreference;
};

// The same version is installed and published, so no offer can appear and nobody is needed to
// press a button. The damage comes last, after the fixture has written its own files, or those
// would replace it.
TEST_P(DamagedLocalFiles, TheStartStillEndsWithTheClientRunning) {
  installApp("1.0.0");
  publishApp("1.0.0");
  GetParam().apply(*this);
  LauncherProcess launcher;
  launcher.start({});
  EXPECT_EQ(launcher.waitForExit(60s), 0) << launcher.standardError().toStdString();
  EXPECT_TRUE(clientRuns());
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
}

// The function at the end names each test after its fault. These names have to be unique and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedLocalFiles,
    ::testing::Values(
        // The store is set aside and the client, no longer known, is installed again.
        Damage{"preferences_not_json",
               [](AutoLaunchE2eTest& t) {
                 // The text stops right after the colon, as a write that was cut short would leave
                 // it.
                 testsupport::writeFile(static_cast<DamagedLocalFiles&>(t).preferencesFile(), "{\"pellamy_version\":");
               }},
        Damage{"version_cache_not_json",
               [](AutoLaunchE2eTest& t) { static_cast<DamagedLocalFiles&>(t).setPreference("version_cache", "{[garbage"); }},
        Damage{"version_cache_of_the_wrong_shape",
               [](AutoLaunchE2eTest& t) {
                 // This parses as JSON but has a number where the version text belongs and text
                 // where the time belongs, so the trouble starts only when the fields are read.
                 static_cast<DamagedLocalFiles&>(t).setPreference("version_cache", R"({"latestVersion":7,"timestamp":"x"})");
               }},
        Damage{"device_id_garbage",
               [](AutoLaunchE2eTest& t) {
                 // The length is given because the data begins with a 0 byte, at which a plain C
                 // string would end: three raw bytes and nine characters make 12.
                 testsupport::writeFile(static_cast<DamagedLocalFiles&>(t).env.launcherRoot() + "/device_id",
                                        QByteArray("\x00\xff\n../../etc", 12));
               }},
        Damage{"device_id_is_a_folder",
               [](AutoLaunchE2eTest& t) {
                 // Creating the child x turns device_id itself into a folder that is not empty, so
                 // it can be neither read nor overwritten as a file.
                 QDir().mkpath(static_cast<DamagedLocalFiles&>(t).env.launcherRoot() + "/device_id/x");
               }},
        Damage{"stale_ready_file_garbage",
               [](AutoLaunchE2eTest& t) {
                 // The launcher waits for the client to report that it is ready. Garbage from an
                 // earlier start must neither count as that report nor break the wait.
                 testsupport::writeFile(static_cast<DamagedLocalFiles&>(t).appFile("Tokens/launch_ready.json"), "{{{{");
               }},
        Damage{"log_folder_blocked_by_a_file",
               [](AutoLaunchE2eTest& t) {
                 // No folder can be made while a file has its name, so the start has to manage
                 // without its log folder.
                 testsupport::writeFile(static_cast<DamagedLocalFiles&>(t).env.launcherRoot() + "/logs", "not a folder");
               }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });


// A power cut in the middle of an installation, at each of its steps; the next start must run
// a whole version of the client and the shop's data must be exactly as it was.
struct Cut {
  const char* name;
  double fraction;  // the progress report that triggers the cut
  int delayMs;      // how long after it, so the cut lands inside the following step
  friend void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }
};

// The suite adds nothing to the fixture; it exists so that the test can take a Cut as its
// parameter.
class InstallationCutShort : public AutoLaunchE2eTest, public ::testing::WithParamInterface<Cut> {};

// The shop's data is written and recorded first, then an installation of 1.1.0 is cut off, and
// then a normal start follows. Either version is acceptable afterwards, but it must be complete,
// match the stored preference and leave no backup behind.
TEST_P(InstallationCutShort, TheNextStartRunsAWholeVersionWithTheDataUntouched) {
  installApp("1.0.0");
  // Many small files beside one large file make the data folder slow to handle as well as big.
  // Multiplying by 7919 gives each order its own content (0, 7919, 15838), so a lost or swapped
  // file shows up in the comparison.
  for (int i = 0; i < 1500; ++i) {
    testsupport::writeFile(appFile(QStringLiteral("Data/orders/%1.json").arg(i)), QByteArray::number(i * 7919));
  }
  testsupport::writeFile(appFile("Data/shop.db"), testsupport::randomBytes(8 * 1024 * 1024, 31));
  testsupport::writeFile(appFile("Tokens/session.dat"), "till 3");
  const QMap<QString, QByteArray> data = snapshot(appFile("Data"));
  publishApp("1.0.0");  // nothing newer on the service: the next start only has to start

  // The newer package is built by hand and not published, so only the interrupted installation
  // gets to see it. The start that follows asks the service and finds 1.0.0.
  const QString package = env.root() + "/build/pellamy-1.1.0.zip";
  QDir().mkpath(env.root() + "/build");
  ZipWriter writer(package);
  writer.addFile("pellamy.exe", kDemoApp);
  writer.addBytes("version.txt", "1.1.0");
  // 600 parts of 4096 bytes come to 2457600 bytes, spread over enough entries for a cut at one
  // half to fall between files.
  for (int i = 0; i < 600; ++i) writer.addBytes(QStringLiteral("lib/part%1.bin").arg(i), testsupport::randomBytes(4096, i));
  writer.close();

  // The values travel as text arguments; number() keeps six significant digits, so 0.0501 arrives
  // whole. The last argument is true only for the cuts without a delay, whose moment does not
  // depend on how fast the computer is.
  cutShortThenStart({package, QString::number(GetParam().fraction), QString::number(GetParam().delayMs)},
                    GetParam().delayMs == 0);
  const QByteArray version = testsupport::readAll(appFile("version.txt"));
  // Which version is left depends on how far the installation had come, so both are allowed; a
  // missing or half-written version file is not.
  EXPECT_TRUE(version == "1.0.0" || version == "1.1.0") << version.toStdString();
  EXPECT_EQ(preference("pellamy_version"), version.toStdString()) << "the record names what is in place";
  EXPECT_EQ(snapshot(appFile("Data")), data);
  EXPECT_EQ(testsupport::readAll(appFile("Tokens/session.dat")), "till 3");
  // appFile({}) ends with a slash. Taking it off makes the suffix part of the folder's name,
  // giving pellamy_backup beside the folder and not a _backup inside it.
  EXPECT_FALSE(QFileInfo::exists(appFile({}).chopped(1) + "_backup"));
}

// The fractions 0.92 and 0.96 each appear twice: without a delay the cut falls at the report,
// before the next step, and with 5 or 3 ms it is meant to fall inside that step.
INSTANTIATE_TEST_SUITE_P(Faults, InstallationCutShort,
                         ::testing::Values(Cut{"backup_made", 0.0501, 0}, Cut{"part_extracted", 0.5, 0},
                                           Cut{"extracted_before_the_merge", 0.92, 0}, Cut{"merging", 0.92, 5},
                                           Cut{"before_the_old_copy_goes", 0.96, 0},
                                           Cut{"old_copy_being_deleted", 0.96, 3}),
                         [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

// The package's host misbehaving while a shop takes an update: each fault ends on the update
// screen's failure, and the shop either downloads again (resuming where that makes sense) or
// opens with the version it has. The client starts either way and its data stays as it was.
struct NetworkFault {
  const char* name;
  LoopbackHttpServer::Mode mode;
  // The first answer to the package request; later ones serve the package properly.
  std::function<Response(const RecordedRequest& request, const QString& package, qint64 size)> first;
  const char* recovery;  // "重新下载" or "稍后更新"
  bool resumes;          // the second request asks for a range
  friend void PrintTo(const NetworkFault& fault, std::ostream* out) { *out << fault.name; }
};

class PackageHostFaults : public AutoLaunchE2eTest, public ::testing::WithParamInterface<NetworkFault> {};

// The update service stays as it is and only the packages come from a second server, which spoils
// its first answer. This keeps the check and the offer healthy, so each case tests the download
// alone.
TEST_P(PackageHostFaults, EndInAWorkingClientWithTheDataUntouched) {
  const NetworkFault& fault = GetParam();
  installApp("1.0.0");
  testsupport::writeFile(appFile("Data/shop.db"), testsupport::randomBytes(256 * 1024, 5));
  testsupport::writeFile(appFile("Tokens/session.dat"), "till 3");
  const QMap<QString, QByteArray> data = snapshot(appFile("Data"));
  publishApp("1.1.0", false, std::nullopt, 4 * 1024 * 1024);

  LoopbackHttpServer packages(fault.mode);
  // Counts the package requests, so that only the first one meets the fault and a retry finds a
  // host that works.
  int answered = 0;
  packages.setHandler([&](const RecordedRequest& request) {
    // The request target is percent-encoded; decoded, it is the package's path below the releases
    // folder.
    const QString file = releases() + QUrl::fromPercentEncoding(request.target);
    return answered++ == 0 ? fault.first(request, file, QFileInfo(file).size())
                           : Response::rangesOfFile(request, file);
  });
  // This has to be set before the launcher asks, because the offer tells it where to fetch the
  // package.
  server->setPublicUrl(packages.baseUrl().toString());
  // The stall guard matters to the two silent cases: the shorter limit turns their silence into a
  // failure well within the 30 seconds allowed below.
  env.set("LAUNCHER_TEST_TIMINGS", "updateCountdown=600,downloadStallGuard=1500");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
  ASSERT_TRUE(shows(launcher, "更新没有完成", 30s)) << logLines().join('\n').toStdString();
  EXPECT_TRUE(logged("[ERROR] 下载安装更新失败 1.1.0"));
  ASSERT_TRUE(click(launcher, fault.recovery));
  EXPECT_EQ(launcher.waitForExit(60s), 0) << logLines().join('\n').toStdString();

  // The comparison goes through QByteArray because == on two C strings would compare their
  // addresses.
  const bool updated = QByteArray(fault.recovery) == "重新下载";
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), updated ? "1.1.0" : "1.0.0");
  EXPECT_TRUE(clientRuns());
  QMap<QString, QByteArray> after = snapshot(appFile("Data"));
  if (updated) {
    // take() also removes the entry, so what remains can be compared with the data recorded
    // earlier. If the file were missing, take() would return an empty array and the size check
    // would fail.
    EXPECT_EQ(after.take("assets.bin").size(), 32) << "the package's own data file came with it";
  }
  EXPECT_EQ(after, data);
  EXPECT_EQ(testsupport::readAll(appFile("Tokens/session.dat")), "till 3");
  if (updated) {
    ASSERT_GE(packages.requests().size(), 2);
    // The last request is the one made after the failure. It may ask for a range only where the
    // first answer left bytes worth keeping; in the other cases the package has to be fetched from
    // its beginning.
    EXPECT_EQ(packages.requests().last().hasHeader("range"), fault.resumes)
        << packages.requests().last().header("range").toStdString();
  }
}

// The last two cases recover by declining the update, so the installed version starts. Their
// resumes value is not looked at, because the range is checked only after a second download.
INSTANTIATE_TEST_SUITE_P(
    Faults, PackageHostFaults,
    ::testing::Values(
        NetworkFault{"dropped_in_the_middle", LoopbackHttpServer::Mode::plain,
                     [](const RecordedRequest& r, const QString& file, qint64 size) {
                       // Half of the package arrives intact before the connection drops, so the
                       // retry asks for the rest.
                       return Response::rangesOfFile(r, file).cutAfter(size / 2);
                     },
                     "重新下载", true},
        NetworkFault{"dropped_before_the_first_byte", LoopbackHttpServer::Mode::plain,
                     [](const RecordedRequest& r, const QString& file, qint64) {
                       // The connection drops before any content arrives, which leaves nothing to
                       // resume.
                       return Response::rangesOfFile(r, file).cutAfter(0);
                     },
                     "重新下载", false},
        NetworkFault{"body_longer_than_the_package", LoopbackHttpServer::Mode::plain,
                     [](const RecordedRequest&, const QString& file, qint64) {
                       // 65536 bytes follow the complete package. What was received does not match
                       // the offer, so the retry must not build on it.
                       return Response::ok(testsupport::readAll(file) + testsupport::randomBytes(64 * 1024, 9));
                     },
                     "重新下载", false},
        NetworkFault{"content_length_smaller_than_the_body", LoopbackHttpServer::Mode::plain,
                     [](const RecordedRequest&, const QString& file, qint64 size) {
                       // The header promises a quarter of the bytes. The answer contradicts the
                       // offered size, so the retry starts from the beginning.
                       return Response::ok(testsupport::readAll(file)).withHeader("Content-Length", QByteArray::number(size / 4));
                     },
                     "重新下载", false},
        NetworkFault{"silence_before_the_answer", LoopbackHttpServer::Mode::plain,
                     [](const RecordedRequest&, const QString&, qint64) { return Response::stall(); }, "重新下载",
                     false},
        NetworkFault{"silence_after_some_bytes", LoopbackHttpServer::Mode::plain,
                     [](const RecordedRequest& r, const QString& file, qint64) {
                       // 307200 good bytes arrive and then nothing more, without the connection
                       // closing. The stall guard has to end the wait, and the retry continues
                       // after those bytes.
                       return Response::rangesOfFile(r, file).stallAfter(300 * 1024);
                     },
                     "重新下载", true},
        NetworkFault{"server_error", LoopbackHttpServer::Mode::plain,
                     [](const RecordedRequest&, const QString&, qint64) { return Response::of(503); }, "稍后更新", false},
        NetworkFault{"untrusted_certificate", LoopbackHttpServer::Mode::tls,
                     [](const RecordedRequest& r, const QString& file, qint64) { return Response::rangesOfFile(r, file); },
                     "稍后更新", false}),
    [](const ::testing::TestParamInfo<NetworkFault>& info) { return std::string(info.param.name); });

// A shop build with a package key (the development one here): a signed offer installs; any other
// is refused at the check, before a byte of it is asked for, and the installed client starts.
struct SignedOfferCase {
  const char* name;
  enum class Signer { developmentKey, otherKey, none } signer;
  // Changes the release after it was published and signed; left empty, the offer stays as it was
  // published.
  std::function<void(updateserver::Release&)> alter;
  bool installs;
  friend void PrintTo(const SignedOfferCase& c, std::ostream* out) { *out << c.name; }
};

class SignedOffers : public AutoLaunchE2eTest, public ::testing::WithParamInterface<SignedOfferCase> {};

// All cases give the launcher the same key and differ only in who signed the offer and what was
// changed afterwards. A refused offer must cost nothing: no request for a package, the installed
// version still in place and the client running.
TEST_P(SignedOffers, OnlyASignedOfferAsPublishedIsEverDownloaded) {
  const SignedOfferCase& c = GetParam();
  installApp("1.0.0");
  // Left empty, this publishes the release without a signature.
  std::optional<QString> key;
  if (c.signer == SignedOfferCase::Signer::developmentKey) key = testsupport::devEndpointSigningKey();
  if (c.signer == SignedOfferCase::Signer::otherKey) {
    key = env.root() + "/other.pem";
    updateserver::generateSigningKey(*key);
  }
  publishApp("1.1.0", false, std::nullopt, 0, key);
  if (c.alter) {
    // The manifest is edited on disk after publishing, so the signature remains while one of the
    // values it was made for changes.
    updateserver::Manifest manifest = updateserver::Manifest::load(releases());
    c.alter(manifest.releases.last());
    manifest.save(releases());
  }
  QStringList requests;
  server->setRequestLog([&requests](const QString& line) { requests.append(line); });
  // The launcher is given the development key in two parts joined by a comma. The offer signed
  // with the other key fails because this one stays the same.
  env.set("LAUNCHER_TEST_PACKAGE_KEY", QByteArray(buildsettings::kEndpointKeyX) + "," + buildsettings::kEndpointKeyY);
  env.set("LAUNCHER_TEST_TIMINGS", "updateCountdown=300");
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});

  if (c.installs) {
    ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
    EXPECT_EQ(launcher.waitForExit(60s), 0) << logLines().join('\n').toStdString();
    EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.1.0");
    // This also gives the opposite check in the other branch its meaning: an empty filter proves
    // that nothing was fetched only if real downloads do appear in the log.
    EXPECT_FALSE(requests.filter("/packages/").isEmpty()) << "the request log shows package requests";
  } else {
    // A refused offer leads to the page for a failed check and not to the update page, so the
    // installed version is started from there.
    ASSERT_TRUE(click(launcher, "用当前版本继续")) << logLines().join('\n').toStdString();
    EXPECT_EQ(launcher.waitForExit(30s), 0);
    EXPECT_TRUE(logged("[ERROR] 更新包签名校验失败：")) << logLines().join('\n').toStdString();
    EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
    EXPECT_TRUE(requests.filter("/packages/").isEmpty()) << requests.join('\n').toStdString();
  }
  EXPECT_TRUE(clientRuns());
}

// The first three cases vary the signer. The last three begin with a properly signed release and
// change a single value in it, the version, the checksum or the size, where one byte less is
// already enough to be refused.
INSTANTIATE_TEST_SUITE_P(
    PackageKey, SignedOffers,
    ::testing::Values(
        SignedOfferCase{"signed", SignedOfferCase::Signer::developmentKey, {}, true},
        SignedOfferCase{"unsigned", SignedOfferCase::Signer::none, {}, false},
        SignedOfferCase{"signed_by_another_key", SignedOfferCase::Signer::otherKey, {}, false},
        SignedOfferCase{"version_changed", SignedOfferCase::Signer::developmentKey,
                        [](updateserver::Release& r) { r.version = "1.2.0"; }, false},
        SignedOfferCase{"checksum_changed", SignedOfferCase::Signer::developmentKey,
                        [](updateserver::Release& r) { r.checksum = QString(64, QLatin1Char('0')); }, false},
        SignedOfferCase{"size_changed", SignedOfferCase::Signer::developmentKey,
                        [](updateserver::Release& r) { r.fileSize -= 1; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
