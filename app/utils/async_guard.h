#pragma once

#include <QCoro/QCoroTask>
#include <chrono>

namespace launcher {

// Starts a task nobody awaits. A failure escaping it is logged as an unhandled asynchronous
// error instead of vanishing with the task.
void runGuarded(QCoro::Task<> task);

// Waits for the task, but no longer than the cap. True when it ended in time (with or without
// a failure); the task keeps running in the background otherwise.
QCoro::Task<bool> completesWithin(QCoro::Task<> task, std::chrono::milliseconds cap);

}  // namespace launcher
