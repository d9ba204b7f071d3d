/*
 * Exercises the root view, which shows a blocking message, a waiting text or the application view,
 * and the process checks behind the waiting. Views are built straight from Inputs and an
 * AppEnvironment that brings a fake window, a placeholder application view and short timings. A
 * wait goes on in the event loop after the constructor returns, so tests spin the loop until a
 * state is reached, or until the waits of destroyed views have ended. The handoff tests use real
 * processes, stubbed tools or an empty PATH and read the outcome from the view and the log.
 */
#include "app/launcher_bootstrap.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <unistd.h>

#include "app/handoff_update.h"
#include "tests/support/forwarding_tools.h"
#include "tests/support/launcher_fixture.h"
#include <QTemporaryDir>
#include "app/platform/system_tools_windows.h"
#include "app/config/app_config.h"
#include <QProcess>

#include "tests/support/event_loop.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/launcher_process.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/tool_stubs.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// Saves a picture next to the test binary for looking at; no check depends on it. The size is the
// one appMain gives the window, 560x420.
void saveScreen(QWidget& view, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + "/screens";
  QDir().mkpath(dir);
  view.resize(560, 420);
  view.grab().save(dir + "/" + name + ".png");
}

// message is compared with blockingMessage() exactly, shownText only has to occur in the label.
// The waiting row needs both: it shows a text although nothing is blocked.
struct StateCase {
  const char* name;
  LauncherBootstrap::Inputs inputs;
  bool ready;
  std::optional<QString> message;
  QString shownText;  // empty when the application view is shown
  bool exitButton;
  friend void PrintTo(const StateCase& row, std::ostream* out) { *out << row.name; }
};

const QString kSecond = "Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。";

// The root view with a stand-in for the application view, so no start runs here.
AppEnvironment environmentFor(testsupport::FakeWindowControl& window, std::function<void(int)> exit = {}) {
  AppEnvironment environment;
  // Only the address is kept, so the fake window has to be declared before the views that use it.
  environment.window = &window;
  // Left empty by tests that never press the exit button.
  environment.exit = std::move(exit);
  // A wait whose view is gone ends at its next step; short steps let a test see it end.
  environment.timings.handoffStep = std::chrono::milliseconds(10);
  environment.applicationView = [](bool) {
    auto* view = new QWidget;
    // The tests look the placeholder up by this name to tell whether the application view is
    // shown.
    view->setObjectName("myApp");
    return view;
  };
  return environment;
}

class BootstrapStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(BootstrapStates, ShowTheRightScreen) {
  {
    // The inner block destroys the view before the wait at the end of the test; its 50 ms leave
    // room for several of the 10 ms steps.
    testsupport::FakeWindowControl window;
    LauncherBootstrap view(GetParam().inputs, environmentFor(window));
    EXPECT_EQ(view.ready(), GetParam().ready);
    EXPECT_EQ(view.blockingMessage(), GetParam().message);

    auto* app = view.findChild<QWidget*>("myApp");
    auto* text = view.findChild<QLabel*>("blockingText");
    auto* button = view.findChild<QPushButton*>("exitButton");
    if (GetParam().shownText.isEmpty()) {
      EXPECT_NE(app, nullptr);
      EXPECT_EQ(text, nullptr);
    } else {
      EXPECT_EQ(app, nullptr);
      ASSERT_NE(text, nullptr);
      EXPECT_TRUE(text->text().contains(GetParam().shownText));
    }
    EXPECT_EQ(button != nullptr, GetParam().exitButton);
    if (button) {
      EXPECT_EQ(button->text(), "退出");
    }
    // Building the view must not touch the window.
    EXPECT_TRUE(window.calls.isEmpty());
    saveScreen(view, QStringLiteral("bootstrap_") + GetParam().name);
  }
  // A wait whose view is gone ends at its next step instead of staying suspended.
  QTest::qWait(50);
}

// Inputs are listed as second instance, update mode, pid to wait for, handoff error. The rows fix
// the precedence: a handoff error beats the second-instance message, which beats waiting for pid
// 42. The last row waits for this very process, so the wait cannot end while the screen is
// checked, and it shows that a pid alone starts a wait, without update mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootstrapStates,
    ::testing::Values(
        StateCase{"Ready", {false, false, std::nullopt, std::nullopt}, true, std::nullopt, "", false},
        StateCase{"SecondInstance", {true, false, std::nullopt, std::nullopt}, false, kSecond, kSecond, true},
        StateCase{"SecondInstanceInUpdateMode", {true, true, 42, std::nullopt}, false, kSecond, kSecond, true},
        StateCase{"HandoffErrorFirst", {true, true, 42, QString("交接失败")}, false, QString("交接失败"), "交接失败", true},
        StateCase{"WaitingForProcess", {false, false, ::getpid(), std::nullopt}, false, std::nullopt, "正在等待收银端安全退出", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherBootstrapTest, WaitingEndsInReadyOrBlockedOnce) {
  testsupport::FakeWindowControl window;
  {
    // This test's own process: it runs for as long as the test does.
    LauncherBootstrap waiting({false, true, ::getpid(), std::nullopt}, environmentFor(window));
    // Called by hand while the wait is still pending. The process waited for is this one, so the
    // wait itself cannot report its end.
    waiting.setReady();
    EXPECT_NE(waiting.findChild<QWidget*>("myApp"), nullptr);
    waiting.setBlockingMessage("太晚了");  // ready is final
    EXPECT_FALSE(waiting.blockingMessage().has_value());

    LauncherBootstrap blocked({false, true, ::getpid(), std::nullopt}, environmentFor(window));
    blocked.setBlockingMessage("收银端没有退出");
    blocked.setReady();  // blocked is final
    EXPECT_FALSE(blocked.ready());
    EXPECT_NE(blocked.findChild<QPushButton*>("exitButton"), nullptr);
  }
  // The waits notice their views are gone and end instead of staying suspended.
  QTest::qWait(100);
}

TEST(LauncherBootstrapTest, ExitClosesTheWindowThenEndsWithCodeOne) {
  testsupport::FakeWindowControl window;
  std::optional<int> exitCode;
  // A copy taken inside the exit callback. It proves that the close came before the exit, which
  // the final call list could not show.
  QStringList callsAtExit;
  LauncherBootstrap view({true, false, std::nullopt, std::nullopt}, environmentFor(window, [&](int code) {
                           exitCode = code;
                           callsAtExit = window.calls;
                         }));

  QTest::mouseClick(view.findChild<QPushButton*>("exitButton"), Qt::LeftButton);
  // The exit follows the click asynchronously, because the close is awaited first.
  ASSERT_TRUE(testsupport::waitUntil([&] { return exitCode.has_value(); }, 5000ms));
  EXPECT_EQ(*exitCode, 1);
  EXPECT_EQ(callsAtExit, QStringList({"close"}));

  // A second press while leaving does not start a second exit: one would close the window again.
  exitCode.reset();
  QTest::mouseClick(view.findChild<QPushButton*>("exitButton"), Qt::LeftButton);
  // Gives a wrongly started second exit the chance to run before its absence is checked.
  ASSERT_TRUE(testsupport::settleEventLoop());
  EXPECT_EQ(window.calls, QStringList({"close"}));
  EXPECT_FALSE(exitCode.has_value());
}

TEST(LauncherBootstrapTest, StuckCloseDoesNotKeepTheLauncherOpen) {
  testsupport::FakeWindowControl window;
  window.hangOnClose = true;
  std::optional<int> exitCode;
  AppEnvironment environment = environmentFor(window, [&](int code) { exitCode = code; });
  // Shortened so that the hanging close is given up quickly. The default is checked separately at
  // the end, since this test replaces it.
  environment.timings.windowCloseCap = 150ms;
  LauncherBootstrap view({true, false, std::nullopt, std::nullopt}, environment);

  QTest::mouseClick(view.findChild<QPushButton*>("exitButton"), Qt::LeftButton);
  EXPECT_FALSE(exitCode.has_value());  // waits for the close first
  ASSERT_TRUE(testsupport::waitUntil([&] { return exitCode.has_value(); }, 5000ms));
  EXPECT_EQ(*exitCode, 1);
  EXPECT_EQ(Timings().windowCloseCap, 2000ms);
}

class HandoffWaitTest : public testsupport::LauncherFixture {
 protected:
  // With 600 ms in total and 20 ms between checks, a wait makes at most about 30 checks before it
  // gives up.
  AppEnvironment environment() {
    AppEnvironment result = environmentFor(window);
    result.tools = &tools;
    result.timings.handoffWait = 600ms;
    result.timings.handoffStep = 20ms;
    return result;
  }

  testsupport::FakeWindowControl window;
  // Counts the process checks in idChecks, so a test can wait for a check to happen instead of
  // guessing a time.
  testsupport::ForwardingTools tools;
};

TEST_F(HandoffWaitTest, TheApplicationViewFollowsOnceTheProcessHasEnded) {
  QProcess client;
  // Sleeps far longer than the 600 ms wait, so during the test the client ends only through the
  // kill below.
  client.start("sleep", {"30"});
  ASSERT_TRUE(client.waitForStarted());
  LauncherBootstrap view({false, true, client.processId(), std::nullopt}, environment());
  // The second check starts only after the first has found the client running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tools.idChecks >= 2; }, 5000));
  EXPECT_FALSE(view.ready());
  client.kill();
  // On POSIX a killed child keeps its process id until its parent collects it. This call does
  // that; without it the checks could go on finding the client.
  client.waitForFinished();
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.ready(); }, 2000));
  EXPECT_NE(view.findChild<QWidget*>("myApp"), nullptr);
}

TEST_F(HandoffWaitTest, AProcessThatNeverEndsBlocksTheUpdate) {
  // This process outlives the wait, so the 600 ms run out. The 3000 ms below are only the test's
  // own limit.
  LauncherBootstrap view({false, true, ::getpid(), std::nullopt}, environment());
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.blockingMessage().has_value(); }, 3000));
  EXPECT_EQ(view.blockingMessage(), HandoffUpdate::kStillRunningText);
  EXPECT_FALSE(view.ready());
  EXPECT_NE(view.findChild<QPushButton*>("exitButton"), nullptr);
  EXPECT_TRUE(logged(QStringLiteral("[WARN] 等待主程序退出超时 pid=%1").arg(::getpid())));
}

TEST_F(HandoffWaitTest, ACheckThatFailsCountsAsRunning) {
  // With an empty folder as the whole PATH the tool cannot be started, whatever the platform.
  QTemporaryDir emptyPath;
  env.set("PATH", QFile::encodeName(emptyPath.path()));  // no tasklist to run
  WindowsSystemTools windows;
  AppEnvironment withWindowsTools = environment();
  // Replaces the counting tools, so this test counts the logged warnings instead.
  withWindowsTools.tools = &windows;
  // Whether or not such a process exists, nothing can tell.
  LauncherBootstrap view({false, true, 999999, std::nullopt}, withWindowsTools);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.blockingMessage().has_value(); }, 3000));
  EXPECT_EQ(view.blockingMessage(), HandoffUpdate::kStillRunningText);
  // At least two warnings show that a failed check does not end the wait: it is repeated at the
  // next step until the time is up.
  int warnings = 0;
  for (const QString& line : logLines()) warnings += line.contains("[WARN] 检查主程序进程失败 pid=");
  EXPECT_GE(warnings, 2) << "one line for each failed check";
}

// Every way tasklist can fail leaves the client counted as running, with the reason logged.
struct CheckCase {
  const char* name;
  // answers prints a reply and ends with exitCode, crashes ends abnormally, missing cannot be
  // started at all.
  enum class Tool { answers, crashes, missing } tool;
  // Read only for Tool::answers; the other rows pass 0 as a filler.
  int exitCode;
  bool running;
  QString warning;  // empty: nothing to warn about
  friend void PrintTo(const CheckCase& row, std::ostream* out) { *out << row.name; }
};

// Uses WithParamInterface because LauncherFixture already brings the ::testing::Test base;
// TestWithParam would add a second one.
class HandoffCheck : public testsupport::LauncherFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(HandoffCheck, AFailedCheckCountsAsRunning) {
  const CheckCase& row = GetParam();
  testsupport::ToolStubs stubs{env};
  QTemporaryDir emptyPath;
  switch (row.tool) {
    case CheckCase::Tool::answers:
      // The reply is the same for exit codes 0 and 1. With 0 it means that the process has ended;
      // with 1 the text must not be believed and the process counts as running.
      stubs.answer("tasklist", "INFO: No tasks are running which match the specified criteria.\r\n", row.exitCode);
      break;
    case CheckCase::Tool::crashes: stubs.crash("tasklist"); break;
    case CheckCase::Tool::missing: env.set("PATH", QFile::encodeName(emptyPath.path())); break;
  }
  WindowsSystemTools windows;
  EXPECT_EQ(testsupport::runTask(HandoffUpdate::_isProcessRunning(windows, 4312)), row.running);
  // Checked alone when no warning is expected, so a warning with whatever reason fails the row.
  const QString prefix = QStringLiteral("[WARN] 检查主程序进程失败 pid=4312: ");
  if (row.warning.isEmpty()) {
    EXPECT_FALSE(logged(prefix));
  } else {
    EXPECT_TRUE(logged(prefix + row.warning)) << logLines().join('\n').toStdString();
  }
}

using CheckTool = CheckCase::Tool;
// The last expected text stops after the colon, ahead of the reason why the tool did not start.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandoffCheck,
    ::testing::Values(CheckCase{"Ended", CheckTool::answers, 0, false, {}},
                      CheckCase{"NonZeroExitCode", CheckTool::answers, 1, true, "Exception: tasklist 退出码 1"},
                      CheckCase{"CrashedTool", CheckTool::crashes, 0, true, "Exception: tasklist 异常终止"},
                      CheckCase{"ToolNotStarted", CheckTool::missing, 0, true, "Exception: 无法启动 tasklist: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoffWaitTest, TheSignalFileHoldsOurProcessId) {
  // Empty means success; otherwise the result is the text to show. The pid passed in only names
  // the file, while the content is this process's own id.
  EXPECT_EQ(HandoffUpdate::_writeHandoffReady(4321), std::nullopt);
  QFile signal(AppConfig::appRoot() + "/Tokens/update_handoff_4321.ready");
  ASSERT_TRUE(signal.open(QIODevice::ReadOnly));
  EXPECT_EQ(signal.readAll(), QByteArray::number(QCoreApplication::applicationPid()));

  // The token folder's place is taken by a file.
  QDir(AppConfig::appRoot() + "/Tokens").removeRecursively();
  QFile blocker(AppConfig::appRoot() + "/Tokens");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_EQ(HandoffUpdate::_writeHandoffReady(4321), HandoffUpdate::kSignalFailedText);
  EXPECT_TRUE(logged("[ERROR] 写入更新交接就绪信号失败"));
}

}  // namespace
}  // namespace launcher
