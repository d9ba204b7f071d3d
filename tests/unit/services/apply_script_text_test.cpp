/*
 * Compares the generated update scripts and the commands that start them with exact expected text,
 * for Windows and for POSIX shells. On Windows the script names environment variables and the
 * paths travel in the command's environment; on POSIX the paths stand in the script, quoted by
 * shellQuote. That quoting is also tried out on a real shell.
 */
#include "app/services/apply_script.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "tests/support/qt_printers.h"

namespace launcher::apply_script {
namespace {

// Paths with spaces, parentheses, percent signs and a non-ASCII character, each of which cmd or a
// code page could misread. The new and current program differ only in slashes and in the case of
// one letter, which the script's /I comparison ignores once the slashes are converted.
Input windowsInput() {
  Input input;
  input.processId = 4711;
  input.staging =
      R"(C:\Users\李 100%\AppData\Local\TarvoLauncher\temp\pellamy\launcher_update_pellamy)";
  // Forward slashes, as Qt reports paths, become the backslashes cmd needs.
  input.install = "C:/Program Files (x86)/Tarvo %PATH%";
  input.newProgram = "C:/Program Files (x86)/Tarvo %PATH%/launcher.exe";
  input.currentProgram = R"(C:\Program Files (x86)\Tarvo %PATH%\Launcher.exe)";
  return input;
}

TEST(WindowsApplyScript, IsFixedAsciiTextWithCrlfThatReadsThePathsFromItsEnvironment) {
  const QString expected = QString::fromUtf8(R"(@echo off
setlocal EnableDelayedExpansion
:waitloop
tasklist /FI "PID eq 4711" 2>nul | find "4711" >nul
if not errorlevel 1 (
  ping -n 2 127.0.0.1 >nul
  goto waitloop
)
xcopy "!PELLAMY_UPDATE_STAGING!\*" "!PELLAMY_UPDATE_INSTALL!\" /E /Y /I >nul
if errorlevel 1 goto failed
if /I not "!PELLAMY_UPDATE_NEW_PROGRAM!"=="!PELLAMY_UPDATE_CURRENT_PROGRAM!" (
  copy /Y "!PELLAMY_UPDATE_NEW_PROGRAM!" "!PELLAMY_UPDATE_CURRENT_PROGRAM!" >nul
  if errorlevel 1 goto failed
)
rd /s /q "!PELLAMY_UPDATE_STAGING!"
start "" "!PELLAMY_UPDATE_NEW_PROGRAM!"
del "!PELLAMY_UPDATE_SCRIPT!"
exit /b 0
:failed
echo xcopy failed >> "!PELLAMY_UPDATE_INSTALL!\launcher_update_error.log"
exit /b 1
)");
  const QString text = windowsText(windowsInput());

  for (const QChar c : text) ASSERT_LT(c.unicode(), 0x80) << "the OEM code page would garble it";
  EXPECT_TRUE(text.endsWith("exit /b 1\r\n"));
  // Each CRLF contains one line feed, so equal counts mean that no line feed stands alone.
  EXPECT_EQ(text.count("\r\n"), text.count('\n')) << "every line ends in CRLF";
  // The two texts use different line ends, so each is split by its own. Both end with one, which
  // adds an empty last item to both lists.
  const QStringList actualLines = text.split("\r\n");
  const QStringList expectedLines = expected.split('\n');
  // Has to stop the test on a mismatch, because the loop below indexes both lists by the expected
  // count.
  ASSERT_EQ(actualLines.size(), expectedLines.size()) << text.toStdString();
  for (qsizetype i = 0; i < expectedLines.size(); ++i) {
    EXPECT_EQ(actualLines[i], expectedLines[i]) << "line " << i + 1;
  }
}

TEST(WindowsApplyScript, StartsInAMinimisedConsoleWithThePathsAsTheyAreInItsEnvironment) {
  const Command command = windowsCommand("C:/Temp/李/apply_launcher_update_pellamy.bat", windowsInput());
  EXPECT_EQ(command.program, "cmd");
  // The empty argument is the window title: start takes a first quoted argument as the title, so a
  // quoted script path in its place would not be run.
  EXPECT_EQ(command.arguments, QStringList({"/c", "start", "", "/min",
                                            R"(C:\Temp\李\apply_launcher_update_pellamy.bat)"}));
  // Backslashed, and nothing doubled or quoted: no parser reads them.
  const QMap<QString, QString> expected{
      {"PELLAMY_UPDATE_STAGING", R"(C:\Users\李 100%\AppData\Local\TarvoLauncher\temp\pellamy\launcher_update_pellamy)"},
      {"PELLAMY_UPDATE_INSTALL", R"(C:\Program Files (x86)\Tarvo %PATH%)"},
      {"PELLAMY_UPDATE_NEW_PROGRAM", R"(C:\Program Files (x86)\Tarvo %PATH%\launcher.exe)"},
      {"PELLAMY_UPDATE_CURRENT_PROGRAM", R"(C:\Program Files (x86)\Tarvo %PATH%\Launcher.exe)"},
      {"PELLAMY_UPDATE_SCRIPT", R"(C:\Temp\李\apply_launcher_update_pellamy.bat)"},
  };
  EXPECT_EQ(command.environment, expected);
}

// The shell reads each quoted value back byte for byte, whatever it holds.
TEST(ShellQuote, SurvivesTheShellUnchanged) {
  const QStringList values{"plain",   "with space",  "it's", "''",      "$(touch x)",   "`id`",
                           "a\"b\\c", "line\nbreak", "-rf",  "李 100%", "; rm -rf ~ #", ""};
  for (const QString& value : values) {
    QProcess shell;
    // The format %s adds no newline, so the output can be compared with the value directly. The
    // value follows the format, so -rf isn't taken for an option.
    shell.start("/bin/sh", {"-c", "printf %s " + shellQuote(value)});
    ASSERT_TRUE(shell.waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), value);
    EXPECT_EQ(shell.exitCode(), 0) << value.toStdString();
  }
}

TEST(PosixApplyScript, NamesEachPathOnlyInsideSingleQuotes) {
  Input input;
  input.processId = 42;
  input.staging = "/tmp/st'aging";
  input.install = "/opt/in stall";
  input.newProgram = "/opt/in stall/launcher";
  input.currentProgram = "/opt/in stall/launcher";
  const QString text = posixText(input);
  EXPECT_TRUE(text.startsWith("#!/bin/sh\n"));
  EXPECT_TRUE(text.endsWith("exit 0\n"));
  EXPECT_TRUE(text.contains("\npid=42\n"));
  // A single quote can't be escaped inside single quotes, so st'aging closes the string, adds an
  // escaped quote and opens it again.
  EXPECT_TRUE(text.contains("\nstaging='/tmp/st'\\''aging'\n")) << text.toStdString();
  // Once each for the install folder, the new program and the current program; a further use of a
  // path in the script would raise the count.
  EXPECT_EQ(text.count("/opt/in stall"), 3);
  EXPECT_EQ(posixCommand("/tmp/x.sh", {}).program, "/bin/sh");
  // The script is an argument to the shell, so it can run without an execute bit.
  EXPECT_EQ(posixCommand("/tmp/x.sh", {}).arguments, QStringList{"/tmp/x.sh"});
}

}  // namespace
}  // namespace launcher::apply_script
