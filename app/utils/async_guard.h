#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <exception>

namespace launcher {

// Starts a task nobody awaits. A failure escaping it is logged as an unhandled asynchronous
// error instead of vanishing with the task.
void runGuarded(QCoro::Task<> task);

// Waits for the task, but no longer than the cap. True when it ended in time (with or without
// a failure); the task keeps running in the background otherwise.
QCoro::Task<bool> completesWithin(QCoro::Task<> task, std::chrono::milliseconds cap);

// How an awaited task ended: its failure, or null when it succeeded. (A task cannot carry an
// exception_ptr as its value: that is what it keeps its own failure in.)
struct TaskOutcome {
  std::exception_ptr failure;
};

// Waits for the task and gives how it ended, so that a caller can react with further awaits,
// which a catch block does not allow.
QCoro::Task<TaskOutcome> outcomeOf(QCoro::Task<> task);

}  // namespace launcher
