// Windows entry: console, COM and the command line, then the shared runner.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "runner/runner.h"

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

// Invalid UTF-16 gives the empty text, as the module cannot use half a word.
std::string toUtf8(const wchar_t* word) {
  const int length = static_cast<int>(wcslen(word));
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word, length, nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word, length, text.data(), size,
                            nullptr, nullptr) != size) {
    return {};
  }
  return text;
}

std::vector<std::string> commandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(words[i]));
  ::LocalFree(words);
  return arguments;
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  attachConsole();
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::vector<std::string> arguments = commandLineArguments();
  int argc = 1;
  char program[] = "launcher.exe";
  char* argv[] = {program, nullptr};
  const int code = runner::run(argc, argv, arguments);
  ::CoUninitialize();
  return code;
}
