/*
 * Runs QCoro tasks to their end with exceptions contained: logged, dropped or handed back as a
 * value. A QCoro coroutine starts at once and keeps running after its Task object is discarded,
 * which the wrappers rely on.
 */
#include "app/utils/async_guard.h"

#include <QCoro/QCoroSignal>
#include <memory>

#include "app/platform/stack_trace.h"
#include "app/platform/wakeup.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

QCoro::Task<> guarded(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    Log::e(QStringLiteral("未捕获的异步异常"), std::current_exception(), currentStackTrace());
  }
}

struct Completion {
  Wakeup signal;
  bool finished = false;
};

QCoro::Task<> finishInto(QCoro::Task<> task, std::shared_ptr<Completion> completion) {
  try {
    co_await std::move(task);
  } catch (...) {
    // The caller only asked whether it ended.
  }
  completion->finished = true;
  completion->signal.poke();
}

}  // namespace

void runGuarded(QCoro::Task<> task) { guarded(std::move(task)); }

QCoro::Task<bool> completesWithin(QCoro::Task<> task, std::chrono::milliseconds cap) {
  // Shared, because after a timeout this frame can be gone while finishInto still writes to it.
  auto completion = std::make_shared<Completion>();
  finishInto(std::move(task), completion);
  // A task that ended without suspending has already set the flag; after a wait, the flag decides
  // the result.
  if (!completion->finished) co_await completion->signal.wait(cap);
  co_return completion->finished;
}

QCoro::Task<TaskOutcome> outcomeOf(QCoro::Task<> task) {
  TaskOutcome outcome;
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

}  // namespace launcher
