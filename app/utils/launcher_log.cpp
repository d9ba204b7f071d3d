/*
 * Appends timestamped entries to a log file in the launcher's data folder. The public calls go
 * through one write function, which takes the mutex, has the path resolved and opens and closes
 * the file for that entry. The first failure to prepare or write the file turns logging off until
 * a reset, so callers get no error from the disk.
 */
#include "app/utils/launcher_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <chrono>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/folders.h"

namespace launcher {

namespace {

struct LogState {
  std::optional<QString> file;
  bool disabled = false;
  // Qt reports framework messages from worker threads too; entries must still not interleave.
  QMutex mutex;
};

LogState& state() {
  static LogState instance;
  return instance;
}

QString timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Qt's time stops at milliseconds, so the last three digits are added by hand. For 1500042007
  // microseconds it prints .042 and the remainder 7 is padded to 007, giving .042007; unpadded it
  // would read .0427.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
}

// Runs once per process at the first write; rotating only here keeps a run in one file.
std::optional<QString> resolveFile(LogState& s) {
  // The caller must hold the mutex, because the shared state is read and changed here.
  if (s.disabled) return std::nullopt;
  if (s.file) return s.file;
  try {
    const QString dir = Log::directory();
    if (!QDir().mkpath(dir)) throw Failure(QStringLiteral("cannot create ") + dir);
    const QString path = folders::join(dir, QString::fromLatin1(Log::kFileName));
    const QFileInfo info(path);
    if (info.exists() && info.size() > Log::kRotateAbove) {
      // One older file is kept. It has to be removed first, since QFile::rename does not overwrite
      // an existing file.
      const QString old = path + QStringLiteral(".old");
      if (QFileInfo::exists(old) && !QFile::remove(old)) throw Failure(QStringLiteral("cannot remove ") + old);
      if (!QFile::rename(path, old)) throw Failure(QStringLiteral("cannot rotate ") + path);
    }
    s.file = path;
    return s.file;
  } catch (...) {
    s.disabled = true;
    return std::nullopt;
  }
}

void write(const char* level, const QString& message) {
  LogState& s = state();
  const QMutexLocker lock(&s.mutex);
  const auto path = resolveFile(s);
  if (!path) return;
  const QByteArray line =
      (timestamp() + QStringLiteral(" [") + QLatin1String(level) + QStringLiteral("] ") + message +
       QLatin1Char('\n'))
          .toUtf8();
  QFile file(*path);
  // A short write counts as a failure, just like a file that does not open.
  const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size() &&
                  file.flush();
  file.close();
  if (!ok) s.disabled = true;
}

}  // namespace

QString Log::directory() { return folders::join(AppConfig::launcherRoot(), QStringLiteral("logs")); }

void Log::i(const QString& message) { write("INFO", message); }

void Log::w(const QString& message) { write("WARN", message); }

void Log::e(const QString& message, const std::optional<QString>& error,
            const std::optional<QString>& stackTrace) {
  write("ERROR", error ? message + QStringLiteral(" | ") + *error : message);
  // The trace is a second entry with its own lock, so another thread's entry can land between the
  // two.
  if (stackTrace) write("ERROR", *stackTrace);
}

void Log::e(const QString& message, const std::exception_ptr& error,
            const std::optional<QString>& stackTrace) {
  e(message, error ? std::optional(describeException(error)) : std::nullopt, stackTrace);
}

void Log::_reset() {
  LogState& s = state();
  const QMutexLocker lock(&s.mutex);
  s.file.reset();
  s.disabled = false;
}

bool Log::_disabled() {
  LogState& s = state();
  const QMutexLocker lock(&s.mutex);
  return s.disabled;
}

}  // namespace launcher
