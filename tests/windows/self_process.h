#pragma once

// The check programs stand in for a second process by starting themselves again in another mode;
// the child's exit code carries its verdict back.
#include <windows.h>

#include <cstdio>
#include <string>

namespace checks {

class SelfProcess {
 public:
  SelfProcess() = default;
  SelfProcess(const SelfProcess&) = delete;
  SelfProcess& operator=(const SelfProcess&) = delete;
  // A child left running would outlive the check and hold what it holds.
  ~SelfProcess() {
    if (_process.hProcess == nullptr) return;
    if (::WaitForSingleObject(_process.hProcess, 0) == WAIT_TIMEOUT)
      ::TerminateProcess(_process.hProcess, 99);
    ::CloseHandle(_process.hThread);
    ::CloseHandle(_process.hProcess);
  }

  // `arguments` goes verbatim after this program's quoted path.
  bool start(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &_process)) {
      return true;
    }
    std::fprintf(stderr, "child not started: error %lu\n", ::GetLastError());
    return false;
  }

  HANDLE handle() const { return _process.hProcess; }

  // The exit code, or -1 when it did not end in time. This thread's messages are dispatched
  // meanwhile: a child's SendMessage to a window of ours waits for exactly that.
  int wait(DWORD timeoutMs = 30000) {
    if (_process.hProcess == nullptr) return -1;
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) {
        std::fprintf(stderr, "child still running after %lu ms\n", timeoutMs);
        return -1;
      }
      const DWORD woke = ::MsgWaitForMultipleObjects(
          1, &_process.hProcess, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) break;
      if (woke != WAIT_OBJECT_0 + 1) {
        std::fprintf(stderr, "waiting for the child failed: %lu, error %lu\n", woke,
                     ::GetLastError());
        return -1;
      }
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(_process.hProcess, &code)) {
      std::fprintf(stderr, "no exit code from the child: error %lu\n", ::GetLastError());
      return -1;
    }
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION _process = {};
};

// Starts this program with `arguments` and waits for it; -1 when it could not run to its end.
inline int runSelf(const std::wstring& arguments) {
  SelfProcess child;
  if (!child.start(arguments)) return -1;
  return child.wait();
}

}  // namespace checks
