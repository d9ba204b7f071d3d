/*
 * Composes the script that replaces the launcher after it exits, and the command that starts it.
 * Both forms wait for the process to end, copy staging over install, copy the new program over the
 * current one when their paths differ, remove staging, start the new program and delete
 * themselves. A failed copy is logged in install and ends the script with staging still in place.
 * The batch text works only with the environment set by windowsCommand, whereas the shell text
 * carries its paths itself.
 */
#include "app/services/apply_script.h"

namespace launcher::apply_script {

namespace {

// cmd's own commands read a forward slash as the start of a switch, so "C:/App/x.exe" becomes
// "C:\App\x.exe".
QString windowsPath(const QString& path) {
  QString text = path;
  text.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return text;
}

// Gives "!NAME!", which expands only after setlocal EnableDelayedExpansion.
QString variable(const char* name) { return QLatin1Char('!') + QLatin1String(name) + QLatin1Char('!'); }

}  // namespace

// The process id is the one input value written into the text. tasklist succeeds even without a
// match, so find decides: while it sees the id, errorlevel is 0 and the loop waits about a second
// through ping. Staging is removed before the start, so newProgram has to name the copy in
// install.
QString windowsText(const Input& input) {
  const QString pid = QString::number(input.processId);
  const QString staging = variable(kStagingVariable);
  const QString install = variable(kInstallVariable);
  const QString newProgram = variable(kNewProgramVariable);
  const QString currentProgram = variable(kCurrentProgramVariable);
  QStringList lines;
  lines << QStringLiteral("@echo off") << QStringLiteral("setlocal EnableDelayedExpansion")
        << QStringLiteral(":waitloop")
        << QStringLiteral("tasklist /FI \"PID eq ") + pid + QStringLiteral("\" 2>nul | find \"") +
               pid + QStringLiteral("\" >nul")
        << QStringLiteral("if not errorlevel 1 (") << QStringLiteral("  ping -n 2 127.0.0.1 >nul")
        << QStringLiteral("  goto waitloop") << QStringLiteral(")")
        << QStringLiteral("xcopy \"") + staging + QStringLiteral("\\*\" \"") + install +
               QStringLiteral("\\\" /E /Y /I >nul")
        << QStringLiteral("if errorlevel 1 goto failed")
        << QStringLiteral("if /I not \"") + newProgram + QStringLiteral("\"==\"") + currentProgram +
               QStringLiteral("\" (")
        << QStringLiteral("  copy /Y \"") + newProgram + QStringLiteral("\" \"") + currentProgram +
               QStringLiteral("\" >nul")
        << QStringLiteral("  if errorlevel 1 goto failed") << QStringLiteral(")")
        << QStringLiteral("rd /s /q \"") + staging + QStringLiteral("\"")
        << QStringLiteral("start \"\" \"") + newProgram + QStringLiteral("\"")
        << QStringLiteral("del \"") + variable(kScriptVariable) + QStringLiteral("\"") << QStringLiteral("exit /b 0")
        << QStringLiteral(":failed")
        << QStringLiteral("echo xcopy failed >> \"") + install +
               QStringLiteral("\\launcher_update_error.log\"")
        << QStringLiteral("exit /b 1");
  // cmd finds labels reliably only in CRLF text.
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

Command windowsCommand(const QString& scriptPath, const Input& input) {
  // start takes a first quoted argument as the window title; the empty one keeps a quoted script
  // path from being taken for it.
  Command command{QStringLiteral("cmd"),
                  {QStringLiteral("/c"), QStringLiteral("start"), QString(), QStringLiteral("/min"),
                   windowsPath(scriptPath)},
                  {}};
  // Each name the text reads has to be set here. An unset one expands to nothing, and the xcopy
  // source would become "\*", the root of the drive.
  command.environment.insert(QString::fromLatin1(kStagingVariable), windowsPath(input.staging));
  command.environment.insert(QString::fromLatin1(kInstallVariable), windowsPath(input.install));
  command.environment.insert(QString::fromLatin1(kNewProgramVariable), windowsPath(input.newProgram));
  command.environment.insert(QString::fromLatin1(kCurrentProgramVariable), windowsPath(input.currentProgram));
  // Its own path too: "%~f0" is expanded as plainly as any "%" name.
  command.environment.insert(QString::fromLatin1(kScriptVariable), windowsPath(scriptPath));
  return command;
}

// sh interprets nothing inside single quotes, so only the quote itself needs care: it's becomes
// 'it'\''s', and an empty text becomes ''.
QString shellQuote(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// kill -0 sends no signal and only tests whether the process exists. The shell goes on after a
// failed command, hence "|| failed" on each copy. "$staging/." copies the contents, hidden files
// included, and -- keeps a path with a leading dash from being read as an option.
QString posixText(const Input& input) {
  QStringList lines;
  lines << QStringLiteral("#!/bin/sh")
        << QStringLiteral(
               "# Replaces the launcher once it has ended. Nobody reads our output by then,")
        << QStringLiteral("# and a closed pipe must not kill a copy half way.")
        << QStringLiteral("exec </dev/null >/dev/null 2>&1")
        << QStringLiteral("pid=") + QString::number(input.processId)
        << QStringLiteral("staging=") + shellQuote(input.staging)
        << QStringLiteral("install=") + shellQuote(input.install)
        << QStringLiteral("new_program=") + shellQuote(input.newProgram)
        << QStringLiteral("current_program=") + shellQuote(input.currentProgram) << QString()
        << QStringLiteral("failed() {")
        << QStringLiteral("  echo 'xcopy failed' >> \"$install/launcher_update_error.log\"")
        << QStringLiteral("  exit 1") << QStringLiteral("}") << QString()
        << QStringLiteral("while kill -0 \"$pid\"; do") << QStringLiteral("  sleep 1")
        << QStringLiteral("done") << QStringLiteral("mkdir -p -- \"$install\" || failed")
        << QStringLiteral("cp -R -P -- \"$staging/.\" \"$install/\" || failed")
        << QStringLiteral("if [ \"$new_program\" != \"$current_program\" ]; then")
        << QStringLiteral("  cp -f -- \"$new_program\" \"$current_program\" || failed")
        << QStringLiteral("fi") << QStringLiteral("rm -rf -- \"$staging\"")
        << QStringLiteral("\"$new_program\" &") << QStringLiteral("rm -f -- \"$0\"")
        << QStringLiteral("exit 0");
  // Plain LF: a carriage return would become part of the assigned paths.
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Going through sh needs no executable bit on the file, and makes scriptPath the $0 that the
// script deletes.
Command posixCommand(const QString& scriptPath, const Input&) {
  return {QStringLiteral("/bin/sh"), {scriptPath}, {}};
}

#ifdef Q_OS_WIN
QString fileName() { return QString::fromLatin1(kWindowsFileName); }
QString text(const Input& input) { return windowsText(input); }
Command command(const QString& scriptPath, const Input& input) { return windowsCommand(scriptPath, input); }
#else
QString fileName() { return QString::fromLatin1(kPosixFileName); }
QString text(const Input& input) { return posixText(input); }
Command command(const QString& scriptPath, const Input& input) { return posixCommand(scriptPath, input); }
#endif

}  // namespace launcher::apply_script
