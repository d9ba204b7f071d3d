/*
 * Takes an exclusive, non-blocking flock on a file and holds it for as long as the descriptor
 * stays open.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/platform/file_lock.h"

namespace launcher {

FileLock::~FileLock() { _release(); }

void FileLock::_release() {
  if (_handle == kNoHandle) return;
  ::close(static_cast<int>(_handle));
  _handle = kNoHandle;
}

FileLock::Outcome FileLock::tryAcquire(const QString& path) {
  _release();
  _error.clear();
  const QByteArray native = path.toLocal8Bit();
  // O_CLOEXEC keeps a program we start from inheriting the descriptor, which would hold the lock
  // after we close ours.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    _error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return Outcome::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close() may overwrite errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Outcome::heldElsewhere;
    _error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
    return Outcome::failed;
  }
  _handle = fd;
  return Outcome::acquired;
}

}  // namespace launcher
