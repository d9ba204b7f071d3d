// Exercises the Win32 file lock for real: built with the cross compiler, run on Windows or Wine.
// Child processes of this same program stand in for a second launcher instance.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/platform/windows/win32_file_lock.h"
#include "tests/windows/self_process.h"

namespace {

using launcher::win32::LockResult;

// The child's verdict travels in its exit code. These values differ from the 0 and 1 of a full
// run, the -1 of runSelf and the 99 of a terminated child, so none of those can pass for a lock
// result.
constexpr int kChildAcquired = 10;
constexpr int kChildHeldElsewhere = 11;
constexpr int kChildFailed = 12;

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

// Turns a lock result into the exit code for the parent; a value outside the three cases counts as
// failed.
int childCode(LockResult result) {
  switch (result) {
    case LockResult::acquired:
      return kChildAcquired;
    case LockResult::heldElsewhere:
      return kChildHeldElsewhere;
    case LockResult::failed:
      break;
  }
  return kChildFailed;
}

// Runs this program again with `mode` and `path`; returns its exit code, or -1.
int runChild(const wchar_t* mode, const std::wstring& path) {
  // The quotes keep a path with spaces in one piece, so the child sees exactly three arguments:
  // program, mode and path.
  return checks::runSelf(std::wstring(mode) + L" \"" + path + L"\"");
}

// Replaces any earlier content. The file is opened without sharing, so the handle has to be closed
// before a lock attempt can open the same file.
void writeFile(const std::wstring& path, const std::string& content) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(file);
}

// Returns at most the first 256 bytes. A file that cannot be opened gives a marker text, which
// fails a comparison with the expected content instead of looking like an empty file.
std::string readFile(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
  char buffer[256];
  DWORD read = 0;
  ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
  ::CloseHandle(file);
  return std::string(buffer, read);
}

bool fileExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// GetTempPathW ends its result with a backslash, so the folder name is appended directly. The
// process id and the tick count keep runs apart.
std::wstring makeTempFolder() {
  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  const std::wstring folder = std::wstring(base) + L"file_lock_check_" +
                              std::to_wstring(::GetCurrentProcessId()) + L"_" +
                              std::to_wstring(::GetTickCount64());
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Needs a path where no file exists yet, because the first check is about creating it. The lock
// then passes from this process to a child and back, and is free again at the end.
void checkExclusiveAndReusable(const std::wstring& path) {
  auto first = launcher::win32::tryLockFile(path);
  check(first.result == LockResult::acquired, "a missing lock file is created and locked");
  check(fileExists(path), "the lock file exists while held");

  auto second = launcher::win32::tryLockFile(path);
  check(second.result == LockResult::heldElsewhere, "a second handle in this process is refused");
  check(second.error.empty(), "a refusal carries no error text");
  check(runChild(L"--probe", path) == kChildHeldElsewhere, "another process is refused");

  launcher::win32::releaseFileLock(first.handle);
  // The probing child releases the lock before it exits, which lets this process take it again
  // right after.
  check(runChild(L"--probe", path) == kChildAcquired, "another process gets it once released");

  auto again = launcher::win32::tryLockFile(path);
  check(again.result == LockResult::acquired, "this process gets it back after that");
  if (again.result == LockResult::acquired) launcher::win32::releaseFileLock(again.handle);
}

// The content carries no meaning, but a lock attempt must not wipe what a holder may have written.
void checkContentSurvives(const std::wstring& path) {
  writeFile(path, "keep");
  auto holder = launcher::win32::tryLockFile(path);
  check(holder.result == LockResult::acquired, "an existing file is locked");
  auto refused = launcher::win32::tryLockFile(path);
  check(refused.result == LockResult::heldElsewhere, "an existing locked file is refused");
  if (holder.result == LockResult::acquired) launcher::win32::releaseFileLock(holder.handle);
  // Read only after the release, so the lock itself cannot get in the way of reading.
  check(readFile(path) == "keep", "neither attempt truncated the file");
}

// Both sides are processes of their own: the holder stays alive, holding, while a second one
// asks, and then exits without releasing, so only the system can free the lock.
void checkSecondProcessAgainstLiveHolder(const std::wstring& path) {
  // Event names are visible to other processes, so the tag keeps runs at the same time from
  // signalling each other.
  const std::wstring tag =
      std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(::GetTickCount64());
  const std::wstring heldName = L"file_lock_check_held_" + tag;
  const std::wstring quitName = L"file_lock_check_quit_" + tag;
  // Both events must exist before the holder starts, because it only opens them by name and gives
  // up if one is missing. They are manual-reset, so a signal set before the other side waits is
  // not lost.
  const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, heldName.c_str());
  const HANDLE quit = ::CreateEventW(nullptr, TRUE, FALSE, quitName.c_str());

  checks::SelfProcess holder;
  // The holder expects five arguments: program, mode, path and the two event names, which contain
  // no spaces and need no quotes.
  check(holder.start(L"--hold-until \"" + path + L"\" " + heldName + L" " + quitName),
        "the holder starts");
  // Waiting for the process as well ends the wait at once if the holder dies early. That gives
  // WAIT_OBJECT_0 + 1 and fails the check, instead of using up the 30 seconds.
  const HANDLE either[] = {held, holder.handle()};
  check(::WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0,
        "the holder reports the lock taken");

  check(runChild(L"--probe", path) == kChildHeldElsewhere,
        "a second process is refused while the holder runs");
  auto meanwhile = launcher::win32::tryLockFile(path);
  check(meanwhile.result == LockResult::heldElsewhere, "so is this process");
  if (meanwhile.result == LockResult::acquired) launcher::win32::releaseFileLock(meanwhile.handle);

  ::SetEvent(quit);
  check(holder.wait() == kChildAcquired, "the holder exits still holding the lock");
  // The system frees a dead holder's lock soon, not necessarily by the time the exit is seen.
  int probe = runChild(L"--probe", path);
  // Up to 50 more probes with 50 ms between them, so at least 2.5 seconds of patience. Only a
  // refusal is retried; a probe that acquires or fails ends the loop.
  for (int tries = 0; probe == kChildHeldElsewhere && tries < 50; ++tries) {
    ::Sleep(50);
    probe = runChild(L"--probe", path);
  }
  check(probe == kChildAcquired, "a second process takes the lock once the holder has exited");
  ::CloseHandle(held);
  ::CloseHandle(quit);
}

// The given folder exists but its subfolder does not, so Windows reports a missing path and not a
// missing file.
void checkUnopenablePath(const std::wstring& folder) {
  auto attempt = launcher::win32::tryLockFile(folder + L"\\missing\\x.lock");
  check(attempt.result == LockResult::failed, "a path in a missing folder fails");
  check(attempt.errorCode == ERROR_PATH_NOT_FOUND, "the failure keeps the system error code");
  check(!attempt.error.empty(), "the failure has the system's text");
  // Windows ends its message texts with a line break, which must be gone before the text gets
  // here.
  check(attempt.error.find_first_of("\r\n") == std::string::npos,
        "the system's text has no line break");
}

}  // namespace

// The child modes are handled before anything else; a child that fell through to the full run
// would start children of its own.
int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--probe") {
    auto attempt = launcher::win32::tryLockFile(argv[2]);
    if (attempt.result == LockResult::acquired) launcher::win32::releaseFileLock(attempt.handle);
    return childCode(attempt.result);
  }
  if (argc == 5 && std::wstring(argv[1]) == L"--hold-until") {
    const LockResult result = launcher::win32::tryLockFile(argv[2]).result;
    if (result != LockResult::acquired) return childCode(result);
    // Each event is opened with just the right it needs: one to be set, the other to be waited
    // for.
    const HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    const HANDLE quit = ::OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    // The lock is reported only once both events are open, so the parent never counts on a holder
    // that could not be told to quit.
    if (held == nullptr || quit == nullptr || !::SetEvent(held)) return kChildFailed;
    // Exits without releasing: the system has to drop the lock with the process.
    return ::WaitForSingleObject(quit, 30000) == WAIT_OBJECT_0 ? kChildAcquired : kChildFailed;
  }

  const std::wstring folder = makeTempFolder();
  // The launcher's own folder names are Chinese; the wide path must reach the system intact.
  const std::wstring plain = folder + L"\\instance.lock";
  // Written as escapes, so the name does not depend on the encoding the compiler assumes for the
  // source.
  const std::wstring chinese = folder + L"\\\u542F\u52A8\u5668.lock";
  // This has to be the first check on each path, while the file is still missing; the later ones
  // work with the file it leaves behind.
  checkExclusiveAndReusable(plain);
  checkExclusiveAndReusable(chinese);
  check(fileExists(chinese), "the Chinese file name was used as given");
  checkContentSurvives(plain);
  checkSecondProcessAgainstLiveHolder(plain);
  checkSecondProcessAgainstLiveHolder(chinese);
  checkUnopenablePath(folder);

  ::DeleteFileW(plain.c_str());
  ::DeleteFileW(chinese.c_str());
  ::RemoveDirectoryW(folder.c_str());
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}
