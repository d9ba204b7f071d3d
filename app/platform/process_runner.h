#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>

#include "app/platform/failure.h"

namespace launcher {

struct ProcessResult {
  int exitCode = -1;
  bool crashed = false;
  QString standardOutput;  // decoded from the system code page
  QString standardError;
};

// The program could not be started, or did not finish in time.
class ProcessFailure : public Failure {
 public:
  using Failure::Failure;
};

// Starts programs without a shell, so no argument can change what is run.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs to the end and captures both streams. A negative timeout waits for ever; on time-out
  // the program is killed and ProcessFailure is raised.
  virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  // Starts a program that outlives us, in our environment plus `environment`. Raises
  // ProcessFailure when it cannot start.
  virtual qint64 startDetached(const QString& program, const QStringList& arguments,
                               const QString& workingDirectory = {},
                               const QMap<QString, QString>& environment = {});
};

}  // namespace launcher
