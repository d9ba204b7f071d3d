// The test-support pieces other tests lean on must fail loudly, not hang or pass by accident.
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <memory>

#include "app/platform/failure.h"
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

QCoro::Task<> sleepLong(std::shared_ptr<bool> done) {
  co_await QCoro::sleepFor(300ms);
  *done = true;
}

TEST(RunTaskTest, ReturnsRethrowsAndStopsAHang) {
  EXPECT_EQ(runTask(answerLater()), 42);
  EXPECT_THROW(runTask(failLater()), launcher::Failure);

  auto done = std::make_shared<bool>(false);
  QElapsedTimer timer;
  timer.start();
  EXPECT_THROW(runTask(sleepLong(done), 30ms), std::runtime_error);
  EXPECT_LT(timer.elapsed(), 250);
  EXPECT_TRUE(waitUntil([&] { return *done; }, 5000ms));  // the abandoned task ends safely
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
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(launcher.waitForExit(300ms).has_value());
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(launcher.waitForLogLine(env.launcherRoot() + "/logs/launcher_pellamy.log", "never written", 100ms));
}

}  // namespace
}  // namespace testsupport
