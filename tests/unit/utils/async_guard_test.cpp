/*
 * Covers two ways to treat a coroutine that is not awaited to its end: runGuarded logs a failure
 * that escapes it, while completesWithin reports whether it ended in time and lets it run on past
 * the limit.
 */
#include "app/utils/async_guard.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <memory>

#include "app/platform/failure.h"
#include "app/utils/launcher_log.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

using AsyncGuardTest = testsupport::LauncherFixture;

// Suspends before it throws, so the failure surfaces from the event loop after runGuarded has
// returned.
QCoro::Task<> failLater() {
  co_await QCoro::sleepFor(10ms);
  throw Failure("后台任务失败");
}

TEST_F(AsyncGuardTest, FailureEscapingAnUnawaitedTaskIsLogged) {
  runGuarded(failLater());
  ASSERT_TRUE(testsupport::waitUntil([&] { return !logLines().isEmpty(); }, 5000ms));
  EXPECT_TRUE(logLines()[0].endsWith("[ERROR] 未捕获的异步异常 | Exception: 后台任务失败"));
}

// done is shared because the task can outlive the wait and still writes to it.
QCoro::Task<> sleepThen(std::chrono::milliseconds duration, std::shared_ptr<bool> done) {
  co_await QCoro::sleepFor(duration);
  *done = true;
}

TEST_F(AsyncGuardTest, CompletesWithinTellsWhetherTheTaskEndedInTime) {
  auto fastDone = std::make_shared<bool>(false);
  EXPECT_TRUE(testsupport::runTask(completesWithin(sleepThen(10ms, fastDone), 2000ms)));
  EXPECT_TRUE(*fastDone);

  auto slowDone = std::make_shared<bool>(false);
  EXPECT_FALSE(testsupport::runTask(completesWithin(sleepThen(400ms, slowDone), 50ms)));
  EXPECT_FALSE(*slowDone);
  // The task was not abandoned, only no longer waited for.
  EXPECT_TRUE(testsupport::waitUntil([&] { return *slowDone; }, 5000ms));

  // A failure still counts as having ended.
  EXPECT_TRUE(testsupport::runTask(completesWithin(failLater(), 2000ms)));
  // Unlike runGuarded, completesWithin does not log the failure.
  EXPECT_TRUE(logLines().isEmpty());
}

}  // namespace
}  // namespace launcher
