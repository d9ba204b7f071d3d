#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>

namespace launcher {

// Starts a task nobody awaits. A failure escaping it is logged as an unhandled asynchronous
// error instead of vanishing with the task.
void runGuarded(QCoro::Task<> task);

// Waits for the task, but no longer than the cap. True when it ended in time (with or without
// a failure); the task keeps running in the background otherwise.
QCoro::Task<bool> completesWithin(QCoro::Task<> task, std::chrono::milliseconds cap);

namespace detail {
class CompletionSignal : public QObject {
  Q_OBJECT
 signals:
  void done();
};
}  // namespace detail

}  // namespace launcher
