#include "app/platform/windows/win32_file_lock.h"

#include <windows.h>

#include <string_view>

namespace launcher::win32 {

namespace {

std::string toUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

LockAttempt failure(DWORD code) {
  LockAttempt attempt;
  attempt.errorCode = code;
  attempt.error = systemMessage(code);
  return attempt;
}

}  // namespace

std::string systemMessage(unsigned long errorCode) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Win32 error " + std::to_string(errorCode);
  int end = static_cast<int>(length);
  while (end > 0 && std::wstring_view(L"\r\n ").find(buffer[end - 1]) != std::wstring_view::npos) {
    --end;
  }
  std::string text = toUtf8(buffer, end);
  ::LocalFree(buffer);
  return text;
}

LockAttempt tryLockFile(const std::wstring& path) {
  // Another instance may hold the file open and locked right now: OPEN_ALWAYS instead of
  // CREATE_ALWAYS, so merely asking never truncates it, and full sharing so asking can open it.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(::GetLastError());

  OVERLAPPED whole = {};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      LockAttempt held;
      held.result = LockResult::heldElsewhere;
      return held;
    }
    return failure(code);
  }

  LockAttempt acquired;
  acquired.result = LockResult::acquired;
  acquired.handle = reinterpret_cast<std::intptr_t>(file);
  return acquired;
}

void releaseFileLock(std::intptr_t handle) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  // Closing alone frees the lock only when the system gets round to it; unlocking first lets
  // the next instance take it at once.
  OVERLAPPED whole = {};
  ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(file);
}

}  // namespace launcher::win32
