#include "runner/win32/command_line_windows.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cwchar>

namespace runner {

namespace {

// Invalid UTF-16 gives the empty text, as the module cannot use half a word.
std::string toUtf8(const wchar_t* word) {
  const int length = static_cast<int>(std::wcslen(word));
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word, length, nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word, length, text.data(), size, nullptr,
                            nullptr) != size) {
    return {};
  }
  return text;
}

}  // namespace

std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine) {
  std::vector<std::string> arguments;
  // CommandLineToArgvW answers an empty line with the program's path, which is dropped anyway.
  if (commandLine == nullptr) return arguments;
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(commandLine, &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(words[i]));
  ::LocalFree(words);
  return arguments;
}

}  // namespace runner
