#include "app/services/apply_script.h"

namespace launcher::apply_script {

namespace {

QString batchPath(const QString& path) {
  QString text = path;
  text.replace(QLatin1Char('/'), QLatin1Char('\\'));
  text.replace(QLatin1String("%"), QLatin1String("%%"));
  return text;
}

}  // namespace

QString windowsText(const Input& input) {
  const QString pid = QString::number(input.processId);
  const QString staging = batchPath(input.staging);
  const QString install = batchPath(input.install);
  const QString newProgram = batchPath(input.newProgram);
  const QString currentProgram = batchPath(input.currentProgram);
  // Built piece by piece rather than by replacing placeholders, so a path that happens to
  // contain "{PID}" stays as it is.
  QStringList lines;
  lines << QStringLiteral("@echo off") << QStringLiteral(":waitloop")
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
        << QStringLiteral("del \"%~f0\"") << QStringLiteral("exit /b 0")
        << QStringLiteral(":failed")
        << QStringLiteral("echo xcopy failed >> \"") + install +
               QStringLiteral("\\launcher_update_error.log\"")
        << QStringLiteral("exit /b 1");
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

Command windowsCommand(const QString& scriptPath) {
  QString path = scriptPath;
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return {QStringLiteral("cmd"),
          {QStringLiteral("/c"), QStringLiteral("start"), QString(), QStringLiteral("/min"), path}};
}

QString shellQuote(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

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
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

Command posixCommand(const QString& scriptPath) {
  return {QStringLiteral("/bin/sh"), {scriptPath}};
}

#ifdef Q_OS_WIN
QString fileName() { return QString::fromLatin1(kWindowsFileName); }
QString text(const Input& input) { return windowsText(input); }
Command command(const QString& scriptPath) { return windowsCommand(scriptPath); }
#else
QString fileName() { return QString::fromLatin1(kPosixFileName); }
QString text(const Input& input) { return posixText(input); }
Command command(const QString& scriptPath) { return posixCommand(scriptPath); }
#endif

}  // namespace launcher::apply_script
