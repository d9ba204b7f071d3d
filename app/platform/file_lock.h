#pragma once

#include <QString>

namespace launcher {

// An exclusive, non-blocking lock on a whole file (flock / LockFileEx). The lock is held while
// the object lives; the operating system drops it when the process ends, however it ends.
class FileLock {
 public:
  enum class Outcome { acquired, heldElsewhere, failed };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating when missing) and locks the file. On `failed`, error() says why.
  Outcome tryAcquire(const QString& path);
  const QString& error() const { return _error; }
  bool held() const { return _handle != kNoHandle; }

 private:
  void _release();

  static constexpr long long kNoHandle = -1;
  long long _handle = kNoHandle;  // fd on POSIX, HANDLE on Windows
  QString _error;
};

}  // namespace launcher
