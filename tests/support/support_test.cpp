// The test-support pieces other tests lean on must fail loudly, not hang or pass by accident.
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <memory>

#include "app/platform/failure.h"
#include "app/platform/wakeup.h"
#include "tests/support/event_loop.h"
#include "tests/support/launcher_process.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

QCoro::Task<int> answerLater() {
  co_await QCoro::sleepFor(5ms);
  co_return 42;
}

QCoro::Task<> failLater() {
  co_await QCoro::sleepFor(5ms);
  throw launcher::Failure("kaputt");
}

// Suspended until the gate is poked, so only the watchdog can end a wait for it.
QCoro::Task<> waitAtGate(launcher::Wakeup& gate, std::shared_ptr<bool> done) {
  co_await gate.wait();
  *done = true;
}

TEST(RunTaskTest, ReturnsRethrowsAndStopsAHang) {
  EXPECT_EQ(runTask(answerLater()), 42);
  EXPECT_THROW(runTask(failLater()), launcher::Failure);

  launcher::Wakeup gate;
  auto done = std::make_shared<bool>(false);
  EXPECT_THROW(runTask(waitAtGate(gate, done), 30ms), std::runtime_error);
  EXPECT_FALSE(*done) << "runTask waited for the task instead of its watchdog";
  gate.poke();
  EXPECT_TRUE(waitUntil([&] { return *done; }, 5000ms));  // the abandoned task ends safely
}

TEST(SettleEventLoopTest, EverythingQueuedBeforeHasRun) {
  bool timerFired = false;
  bool queuedCallRan = false;
  QObject context;
  QTimer::singleShot(0, &context, [&] { timerFired = true; });
  QMetaObject::invokeMethod(&context, [&] { queuedCallRan = true; }, Qt::QueuedConnection);
  QPointer<QObject> doomed = new QObject;
  doomed->deleteLater();
  // Queued from within the queue: one turn later than the rest.
  bool chainedCallRan = false;
  QMetaObject::invokeMethod(
      &context,
      [&] { QMetaObject::invokeMethod(&context, [&] { chainedCallRan = true; }, Qt::QueuedConnection); },
      Qt::QueuedConnection);

  ASSERT_TRUE(settleEventLoop());
  EXPECT_TRUE(timerFired);
  EXPECT_TRUE(queuedCallRan);
  EXPECT_TRUE(doomed.isNull());
  EXPECT_TRUE(chainedCallRan);
}

TEST(TempEnvironmentTest, RestoresEveryVariable) {
  qputenv("LOCALAPPDATA", "/before");
  qunsetenv("USERPROFILE");
  {
    TempEnvironment env;
    EXPECT_EQ(qgetenv("LOCALAPPDATA"), env.localAppData().toLocal8Bit());
    env.set("USERPROFILE", QByteArray("/profile"));
  }
  EXPECT_EQ(qgetenv("LOCALAPPDATA"), "/before");
  EXPECT_FALSE(qEnvironmentVariableIsSet("USERPROFILE"));
  qunsetenv("LOCALAPPDATA");
}

TEST(LauncherProcessTest, WatchdogEndsALauncherThatDoesNotExit) {
  TempEnvironment env;
  LauncherProcess launcher;
  launcher.start({});
  ASSERT_NE(launcher.pid(), 0);
  EXPECT_FALSE(launcher.waitForExit(300ms).has_value());
  EXPECT_EQ(launcher.pid(), 0) << "the launcher was left running";
  EXPECT_FALSE(launcher.waitForLogLine(env.launcherRoot() + "/logs/launcher_pellamy.log", "never written", 100ms));
}

}  // namespace
}  // namespace testsupport
