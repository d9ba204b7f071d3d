/*
 * Implements FileLock on Windows by passing the work to the win32 helpers and keeping the handle
 * in _handle, where kNoHandle means nothing to release.
 */
#include <QDir>

#include "app/platform/file_lock.h"
#include "app/platform/windows/win32_file_lock.h"

namespace launcher {

FileLock::~FileLock() { _release(); }

void FileLock::_release() {
  if (_handle == kNoHandle) return;
  win32::releaseFileLock(static_cast<std::intptr_t>(_handle));
  _handle = kNoHandle;
}

FileLock::Outcome FileLock::tryAcquire(const QString& path) {
  // A lock already held is given up first, even for the same path, so an unsuccessful attempt
  // leaves none held.
  _release();
  _error.clear();
  const win32::LockAttempt attempt =
      win32::tryLockFile(QDir::toNativeSeparators(path).toStdWString());
  switch (attempt.result) {
    case win32::LockResult::acquired:
      _handle = static_cast<long long>(attempt.handle);
      return Outcome::acquired;
    case win32::LockResult::heldElsewhere:
      return Outcome::heldElsewhere;
    case win32::LockResult::failed:
      break;
  }
  _error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(attempt.error));
  return Outcome::failed;
}

}  // namespace launcher
