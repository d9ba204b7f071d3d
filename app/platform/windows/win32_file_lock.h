#pragma once

// Qt-free on purpose, and free of <windows.h> too: the cross compiler builds the .cpp alone, and
// the Qt side can include this header without the Win32 macros.

#include <cstdint>
#include <string>

namespace launcher::win32 {

enum class LockResult { acquired, heldElsewhere, failed };

struct LockAttempt {
  LockResult result = LockResult::failed;
  std::intptr_t handle = -1;    // a HANDLE, valid only when acquired
  unsigned long errorCode = 0;  // GetLastError() when failed
  std::string error;            // the system's text for errorCode, UTF-8
};

// Opens (creating when missing, never truncating) and locks the whole file without waiting.
LockAttempt tryLockFile(const std::wstring& path);

// Unlocks and closes a handle from an acquired attempt.
void releaseFileLock(std::intptr_t handle);

// The system's text for a Win32 error code, UTF-8, without the trailing line break.
std::string systemMessage(unsigned long errorCode);

}  // namespace launcher::win32
