// Splits real command lines with the system's own rules: built with the cross compiler, run on
// Windows or Wine. A child of this program checks the line it was really started with.
#include <cstdio>
#include <string>
#include <vector>

#include "runner/win32/command_line_windows.h"
#include "tests/windows/self_process.h"

namespace {

using Words = std::vector<std::string>;

// Counts within one process. The child started by wmain has its own copy and reports through its
// exit code.
int failures = 0;

// Prints bytes outside printable ASCII as \x and two digits, so a wrong UTF-8 sequence can be read
// on a console of any code page. Brackets around each word make an empty one visible as [].
std::string show(const Words& words) {
  std::string text = "{";
  for (const std::string& word : words) {
    text += " [";
    // Unsigned, because a negative char would be widened with its sign: 0xE5 would print as
    // ffffffe5 instead of e5.
    for (const unsigned char c : word) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
      text += escaped;
    }
    text += "]";
  }
  return text + " }";
}

// Records a failure and returns, so one run reports all the cases that differ.
void check(const Words& got, const Words& expected, const char* what) {
  const bool ok = got == expected;
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) {
    std::printf("  got      %s\n  expected %s\n", show(got).c_str(), show(expected).c_str());
    ++failures;
  }
}

struct LineCase {
  const char* what;
  const wchar_t* line;
  Words words;
};

void checkTable() {
  // In these literals the C++ escapes come on top of the Windows ones. The "three backslashes"
  // line is really a\\\"b: the first two give one backslash, the third makes the quote literal,
  // and the word is a\"b. A lone surrogate has no UTF-8 form, so its word becomes empty but keeps
  // its place, and the words after it do not shift.
  const LineCase cases[] = {
      {"an empty line has no arguments", L"", {}},
      {"the program word alone is dropped, spaces and all",
       L"\"C:\\Program Files\\launcher.exe\"",
       {}},
      {"the program word keeps its backslashes and is dropped",
       L"C:\\tools\\launcher.exe a",
       {"a"}},
      {"Chinese words become UTF-8",
       L"launcher.exe \u542F\u52A8\u5668 --\u76EE\u5F55=\u6536\u94F6",
       {"\xE5\x90\xAF\xE5\x8A\xA8\xE5\x99\xA8",
        "--\xE7\x9B\xAE\xE5\xBD\x95=\xE6\x94\xB6\xE9\x93\xB6"}},
      {"a quoted path keeps its spaces and inner backslashes",
       L"launcher.exe \"C:\\\u65B0 \u6587\u4EF6\u5939\\\u6536\u94F6.exe\" next",
       {"C:\\\xE6\x96\xB0 \xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9\\\xE6\x94\xB6\xE9\x93\xB6.exe",
        "next"}},
      {"a quote after one backslash is kept", L"launcher.exe say\\\"hi\\\"", {"say\"hi\""}},
      {"two backslashes before a closing quote give one",
       L"launcher.exe \"C:\\dir\\\\\" x",
       {"C:\\dir\\", "x"}},
      {"three backslashes before a quote give one and the quote",
       L"launcher.exe a\\\\\\\"b",
       {"a\\\"b"}},
      {"quotes in the middle of a word only group",
       L"launcher.exe --name=\"a b\"c",
       {"--name=a bc"}},
      {"an empty quoted word keeps its place", L"launcher.exe x \"\" y", {"x", "", "y"}},
      {"runs of spaces and tabs separate once", L"launcher.exe   a\t \tb   ", {"a", "b"}},
      {"a surrogate pair is one character", L"launcher.exe \xD83D\xDE00", {"\xF0\x9F\x98\x80"}},
      {"a lone high surrogate empties only its word",
       L"launcher.exe a x\xD800"
       L"y b",
       {"a", "", "b"}},
      {"a lone low surrogate empties its word", L"launcher.exe \xDC00", {""}},
  };
  for (const LineCase& c : cases) check(runner::argumentsFromCommandLine(c.line), c.words, c.what);
  // Kept out of the table to show that a null pointer is accepted and gives the same result as an
  // empty line.
  check(runner::argumentsFromCommandLine(nullptr), {}, "no line at all has no arguments");
}

// What the child must find on the line its parent gave it; the lone surrogate last shows the
// line reaches the child as UTF-16 code units, unrepaired.
const wchar_t kChildTail[] =
    L"--child \u542F\u52A8\u5668 \"C:\\\u65B0 \u6587\u4EF6\u5939\\\u6536\u94F6.exe\" say\\\"hi\\\" "
    L"\"\" "
    L"\"\u5C3E\\\\\" \xD800";
// Must match kChildTail word for word. The two empty entries have different causes: the fifth word
// was "" on the line, while the last held the lone surrogate. The sixth ends in one backslash,
// because two before a closing quote give one.
const Words kChildWords{
    "--child",
    "\xE5\x90\xAF\xE5\x8A\xA8\xE5\x99\xA8",
    "C:\\\xE6\x96\xB0 \xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9\\\xE6\x94\xB6\xE9\x93\xB6.exe",
    "say\"hi\"",
    "",
    "\xE5\xB0\xBE\\",
    ""};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // argv only selects the role. The check itself reads GetCommandLineW, the raw line, since argv
  // has already been split by the C runtime.
  if (argc > 1 && std::wstring(argv[1]) == L"--child") {
    check(runner::argumentsFromCommandLine(::GetCommandLineW()), kChildWords,
          "the child's own command line");
    return failures == 0 ? 0 : 1;
  }

  checkTable();
  // Anything but 0 counts as a failure, so a child that could not do its check is not taken for a
  // pass.
  const int child = checks::runSelf(kChildTail);
  std::printf(
      "%s: a started process reads back its Chinese, spaced, quoted line and lone surrogate (exit "
      "%d)\n",
      child == 0 ? "ok" : "FAILED", child);
  if (child != 0) ++failures;

  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}
