// Windows entry: console, COM and the command line, then the shared runner.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "runner/runner.h"
#include "runner/win32/command_line_windows.h"

namespace {

// Output goes to the console we were started from; a console of our own only helps a debugger.
void attachConsole() {
  if (::AttachConsole(ATTACH_PARENT_PROCESS) || !::IsDebuggerPresent()) return;
  if (!::AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  attachConsole();
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::vector<std::string> arguments = runner::argumentsFromCommandLine(::GetCommandLineW());
  int argc = 1;
  char program[] = "launcher.exe";
  char* argv[] = {program, nullptr};
  const int code = runner::run(argc, argv, arguments);
  ::CoUninitialize();
  return code;
}
