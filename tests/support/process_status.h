#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

namespace testsupport {

// A memory field of /proc/PID/status in KiB ("VmRSS", "VmHWM", "RssAnon"), or -1.
inline qint64 statusKiB(qint64 pid, const char* field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

// The same field of this process.
inline qint64 statusKiB(const char* field) { return statusKiB(QCoreApplication::applicationPid(), field); }

}  // namespace testsupport
