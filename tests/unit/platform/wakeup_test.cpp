/*
 * Checks when a coroutine that waits on a Wakeup is resumed: after pokes, after a timeout, and
 * when it destroys the objects that woke it. Calling the coroutine runs it at once up to its first
 * suspension; runTask or processEvents then turns the event loop that delivers the wake-up.
 */
#include "app/platform/wakeup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

struct Waiter {
  Wakeup wakeup;
  int resumed = 0;
};

QCoro::Task<> waitOnce(Waiter& waiter) {
  co_await waiter.wakeup.wait();
  ++waiter.resumed;
}

TEST(WakeupTest, ManyPokesBeforeTheLoopRunsResumeTheWaiterOnce) {
  Waiter waiter;
  auto task = waitOnce(waiter);
  waiter.wakeup.poke();
  waiter.wakeup.poke();
  waiter.wakeup.poke();
  EXPECT_EQ(waiter.resumed, 0) << "must not resume inside the poking call";
  testsupport::runTask(std::move(task));
  // Turns the loop once more while the waiter still exists, so a delivery left over from the
  // second or third poke would act here.
  QCoreApplication::processEvents();
  EXPECT_EQ(waiter.resumed, 1);
}

TEST(WakeupTest, PokeWithNobodyWaitingIsKeptForTheNextWait) {
  Waiter waiter;
  waiter.wakeup.poke();
  // Nobody waits during this pass, so the poke has to outlast it.
  QCoreApplication::processEvents();
  auto task = waitOnce(waiter);
  EXPECT_EQ(waiter.resumed, 1) << "the kept poke lets the wait pass at once";
  testsupport::runTask(std::move(task));
}

TEST(WakeupTest, TimeoutResumesWithoutAPoke) {
  Waiter waiter;
  const auto waitBriefly = [&]() -> QCoro::Task<> {
    co_await waiter.wakeup.wait(20ms);
    ++waiter.resumed;
  };
  testsupport::runTask(waitBriefly(), 2s);
  EXPECT_EQ(waiter.resumed, 1);
}

// The resumed coroutine may destroy what poked it, and the wakeup itself.
TEST(WakeupTest, ResumedWaiterMayDestroyTheSenderAndTheWakeup) {
  auto sender = std::make_unique<Wakeup>();
  auto waiter = std::make_unique<Waiter>();
  const auto waitAndTearDown = [&]() -> QCoro::Task<> {
    co_await waiter->wakeup.wait();
    sender.reset();
    waiter.reset();
  };
  auto task = waitAndTearDown();
  // The sender is the timer's context object and is destroyed by the coroutine. The second poke
  // needs the waiter alive, which holds because the first one doesn't resume it inline.
  QTimer::singleShot(0, sender.get(), [&] {
    waiter->wakeup.poke();
    waiter->wakeup.poke();
  });
  testsupport::runTask(std::move(task));
  QCoreApplication::processEvents();
  EXPECT_EQ(sender, nullptr);
  EXPECT_EQ(waiter, nullptr);
}

}  // namespace
}  // namespace launcher
