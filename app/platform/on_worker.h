#pragma once

#include <QCoro/QCoroTask>
#include <functional>

namespace launcher {

// Runs fn on a worker of the global thread pool and rethrows its failure, with its own type, on
// the awaiting thread.
//
// g++ 12 destroys a lambda that is created inside a co_await expression twice (its captures
// are freed while still in use), so every lambda handed to a coroutine is a named local first:
// `const auto step = [..] {..}; co_await onWorker(step);`.
QCoro::Task<> onWorker(std::function<void()> fn);

}  // namespace launcher
