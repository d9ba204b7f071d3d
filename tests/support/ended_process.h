#pragma once

#include <QProcess>

namespace testsupport {

// The process id of a program that has already ended and been reaped: a pid nothing runs under.
// A fixed number is not one: low ids belong to kernel threads on machines with many cores.
inline qint64 endedProcessId() {
  QProcess done;
  done.start(QStringLiteral("true"), {});
  done.waitForStarted();
  const qint64 pid = done.processId();
  done.waitForFinished();
  return pid;
}

}  // namespace testsupport
