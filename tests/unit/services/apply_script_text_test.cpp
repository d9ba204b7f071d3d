#include "app/services/apply_script.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "tests/support/qt_printers.h"

namespace launcher::apply_script {
namespace {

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

TEST(WindowsApplyScript, IsTheFixedTextWithThePathsFilledInAndPercentDoubled) {
  const QString expected = QString::fromUtf8(R"(@echo off
:waitloop
tasklist /FI "PID eq 4711" 2>nul | find "4711" >nul
if not errorlevel 1 (
  ping -n 2 127.0.0.1 >nul
  goto waitloop
)
xcopy "C:\Users\李 100%%\AppData\Local\TarvoLauncher\temp\pellamy\launcher_update_pellamy\*" "C:\Program Files (x86)\Tarvo %%PATH%%\" /E /Y /I >nul
if errorlevel 1 goto failed
if /I not "C:\Program Files (x86)\Tarvo %%PATH%%\launcher.exe"=="C:\Program Files (x86)\Tarvo %%PATH%%\Launcher.exe" (
  copy /Y "C:\Program Files (x86)\Tarvo %%PATH%%\launcher.exe" "C:\Program Files (x86)\Tarvo %%PATH%%\Launcher.exe" >nul
  if errorlevel 1 goto failed
)
rd /s /q "C:\Users\李 100%%\AppData\Local\TarvoLauncher\temp\pellamy\launcher_update_pellamy"
start "" "C:\Program Files (x86)\Tarvo %%PATH%%\launcher.exe"
del "%~f0"
exit /b 0
:failed
echo xcopy failed >> "C:\Program Files (x86)\Tarvo %%PATH%%\launcher_update_error.log"
exit /b 1
)");
  const QString text = windowsText(windowsInput());

  EXPECT_FALSE(text.contains('\r'));
  EXPECT_TRUE(text.endsWith("exit /b 1\n"));
  const QStringList actualLines = text.split('\n');
  const QStringList expectedLines = expected.split('\n');
  ASSERT_EQ(actualLines.size(), expectedLines.size()) << text.toStdString();
  for (qsizetype i = 0; i < expectedLines.size(); ++i) {
    EXPECT_EQ(actualLines[i], expectedLines[i]) << "line " << i + 1;
  }
}

TEST(WindowsApplyScript, APathThatLooksLikeAPlaceholderStaysAsItIs) {
  Input input = windowsInput();
  input.staging = R"(C:\{INSTALL}\{PID})";
  const QString text = windowsText(input);
  EXPECT_TRUE(text.contains(R"(rd /s /q "C:\{INSTALL}\{PID}")")) << text.toStdString();
}

TEST(WindowsApplyScript, StartsInAMinimisedConsoleWithAnEmptyTitle) {
  const Command command = windowsCommand("C:/Temp/apply_launcher_update_pellamy.bat");
  EXPECT_EQ(command.program, "cmd");
  EXPECT_EQ(command.arguments, QStringList({"/c", "start", "", "/min",
                                            R"(C:\Temp\apply_launcher_update_pellamy.bat)"}));
}

// The shell reads each quoted value back byte for byte, whatever it holds.
TEST(ShellQuote, SurvivesTheShellUnchanged) {
  const QStringList values{"plain",   "with space",  "it's", "''",      "$(touch x)",   "`id`",
                           "a\"b\\c", "line\nbreak", "-rf",  "李 100%", "; rm -rf ~ #", ""};
  for (const QString& value : values) {
    QProcess shell;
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
  EXPECT_TRUE(text.contains("\nstaging='/tmp/st'\\''aging'\n")) << text.toStdString();
  EXPECT_EQ(text.count("/opt/in stall"), 3);
  EXPECT_EQ(posixCommand("/tmp/x.sh").program, "/bin/sh");
  EXPECT_EQ(posixCommand("/tmp/x.sh").arguments, QStringList{"/tmp/x.sh"});
}

}  // namespace
}  // namespace launcher::apply_script
