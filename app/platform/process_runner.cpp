/*
 * Starts child programs through QProcess, either awaited to their end or detached. run() sleeps on
 * a Wakeup that the child's state changes poke and checks the state again after each wake, so the
 * event loop stays free while the child works. Both ways report a failed start as ProcessFailure.
 */
#include "app/platform/process_runner.h"

#include <QDeadlineTimer>
#include <QProcess>

#include "app/platform/wakeup.h"

namespace launcher {

QCoro::Task<ProcessResult> ProcessRunner::run(QString program, QStringList arguments,
                                              std::chrono::milliseconds timeout) {
  // Declared before the process so it outlives anything the process emits while being destroyed.
  Wakeup wakeup;
  QProcess process;
  // The output is drained and the exit code set before the state turns NotRunning.
  QObject::connect(&process, &QProcess::stateChanged, &wakeup, &Wakeup::poke);
  process.setProgram(program);
  process.setArguments(arguments);
  // A child that reads its input meets end of file at once instead of waiting for text that never
  // comes.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QIODevice::ReadOnly);
  // Starting ends in Running or, when the program cannot be run, straight in NotRunning.
  while (process.state() == QProcess::Starting) co_await wakeup.wait();
  // A quick program may already be NotRunning here as well; the error tells it from one that never
  // started.
  if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
    throw ProcessFailure(QStringLiteral("无法启动 %1: %2").arg(program, process.errorString()));
  }
  // The time allowed counts from here, after the start. With 0, a child still running is killed at
  // the first check.
  const QDeadlineTimer deadline(timeout.count() < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeout));
  while (process.state() != QProcess::NotRunning) {
    // Recomputed on every pass: with a 5000 ms limit, a wake after 2000 ms leaves 3000 ms for the
    // next wait.
    const auto left = deadline.isForever() ? std::chrono::milliseconds(-1) : deadline.remainingTimeAsDuration();
    if (!deadline.isForever() && left.count() <= 0) {
      process.kill();
      // Collects the killed child before the QProcess is destroyed, blocking this thread for at
      // most a second.
      process.waitForFinished(1000);
      throw ProcessFailure(QStringLiteral("%1 超时未结束").arg(program));
    }
    co_await wakeup.wait(std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
  ProcessResult result;
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  // Meaningful only when crashed is false.
  result.exitCode = process.exitCode();
  result.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.standardError = QString::fromLocal8Bit(process.readAllStandardError());
  co_return result;
}

qint64 ProcessRunner::startDetached(const QString& program, const QStringList& arguments,
                                    const QString& workingDirectory,
                                    const QMap<QString, QString>& environment) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setWorkingDirectory(workingDirectory);
  if (!environment.isEmpty()) {
    // setProcessEnvironment replaces the whole environment, so ours is copied first; a name
    // present in both takes the caller's value.
    QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) inherited.insert(it.key(), it.value());
    process.setProcessEnvironment(inherited);
  }
  process.setStandardInputFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    throw ProcessFailure(QStringLiteral("无法启动 %1: %2").arg(program, process.errorString()));
  }
  return pid;
}

}  // namespace launcher
