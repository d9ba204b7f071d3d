#pragma once

#include <QMap>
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
  QMap<QString, QString> environment;  // added to the environment the script inherits
};

// The environment names through which the batch form receives its paths.
inline constexpr char kStagingVariable[] = "PELLAMY_UPDATE_STAGING";
inline constexpr char kInstallVariable[] = "PELLAMY_UPDATE_INSTALL";
inline constexpr char kNewProgramVariable[] = "PELLAMY_UPDATE_NEW_PROGRAM";
inline constexpr char kCurrentProgramVariable[] = "PELLAMY_UPDATE_CURRENT_PROGRAM";
inline constexpr char kScriptVariable[] = "PELLAMY_UPDATE_SCRIPT";

// The batch form, plain ASCII with CRLF line ends. cmd reads a batch file in the OEM code page
// and expands "%" wherever it parses, so no path is written into the text or passed on a
// command line: the paths travel in the environment, which cmd holds as UTF-16, and the script
// reads them only through delayed expansion, which inserts a value without parsing it again.
QString windowsText(const Input& input);
// Runs in a minimised console of its own, with the paths (backslashed) in its environment.
Command windowsCommand(const QString& scriptPath, const Input& input);

// The shell form, with the same steps. Each path is assigned once, single-quoted, and only
// ever used through its variable, so no file name can add a command.
QString posixText(const Input& input);
Command posixCommand(const QString& scriptPath, const Input& input);

// Single quotes for sh; an embedded quote becomes '\''.
QString shellQuote(const QString& text);

// The form this build writes and starts.
QString fileName();
QString text(const Input& input);
Command command(const QString& scriptPath, const Input& input);

}  // namespace launcher::apply_script
