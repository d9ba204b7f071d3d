#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace launcher::apply_script {

// The launcher program inside a launcher package: our own programs take the platform's
// executable suffix.
#ifdef Q_OS_WIN
inline constexpr char kLauncherProgramName[] = "launcher.exe";
#else
inline constexpr char kLauncherProgramName[] = "launcher";
#endif

inline constexpr char kWindowsFileName[] = "apply_launcher_update_pellamy.bat";
inline constexpr char kPosixFileName[] = "apply_launcher_update_pellamy.sh";

// What the script needs to know about the launcher it replaces. Full paths.
struct Input {
  qint64 processId = 0;
  QString staging;
  QString install;
  QString newProgram;
  QString currentProgram;
};

struct Command {
  QString program;
  QStringList arguments;
};

// The batch form. Paths take backslashes, and every "%" in them is doubled so cmd reads the
// path instead of expanding a variable.
QString windowsText(const Input& input);
// Runs in a minimised console of its own.
Command windowsCommand(const QString& scriptPath);

// The shell form, with the same steps. Each path is assigned once, single-quoted, and only
// ever used through its variable, so no file name can add a command.
QString posixText(const Input& input);
Command posixCommand(const QString& scriptPath);

// Single quotes for sh; an embedded quote becomes '\''.
QString shellQuote(const QString& text);

// The form this build writes and starts.
QString fileName();
QString text(const Input& input);
Command command(const QString& scriptPath);

}  // namespace launcher::apply_script
