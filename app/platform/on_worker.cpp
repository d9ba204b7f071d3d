#include "app/platform/on_worker.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

namespace launcher {

QCoro::Task<> onWorker(std::function<void()> fn) {
  // A QFuture carries only QException failures across threads: any other kind travels as a value.
  QFuture<std::exception_ptr> future = QtConcurrent::run([fn]() -> std::exception_ptr {
    try {
      fn();
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
  const std::exception_ptr error = co_await future;
  if (error) std::rethrow_exception(error);
}

}  // namespace launcher
