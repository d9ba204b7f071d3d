#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {

// Drives a task to its end in a nested event loop and hands back its result or rethrows its
// failure (QCoro::waitFor would hang on a failure). A watchdog turns a hang into a failure.
namespace detail {
template <typename T>
struct TaskState {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->result = true;
    } else {
      state->result = co_await std::move(task);
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  state->loop.quit();
}
}  // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(15)) {
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::drive(std::move(task), state);
  if (!state->done) {
    QTimer::singleShot(watchdog, &state->loop, [loop = &state->loop] { loop->exit(1); });
    state->loop.exec();
  }
  if (!state->done) throw std::runtime_error("watchdog: the task did not finish in time");
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

}  // namespace testsupport
