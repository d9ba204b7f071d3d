/*
 * Puts each question to a Windows command-line tool. A builder pairs the command line with a
 * parser, and the WindowsSystemTools method hands the pair to runToolCall, which awaits the runner
 * and applies the parser to the result. The parsers depend only on that result and the arguments
 * bound in. They treat a bad exit differently: disk space, listing and machine id give none, the
 * process id check throws, and the image name check and the kill ignore it.
 */
#include "app/platform/system_tools_windows.h"

#include <QRegularExpression>

namespace launcher {
namespace windows_tools {

QString driveOf(const QString& folder) {
  // "D:\Games" gives "D:"; a network path such as "\\server\share" has no colon in second place
  // and gives "C:".
  if (folder.size() >= 2 && folder[1] == QLatin1Char(':')) return folder.left(2);
  return QStringLiteral("C:");
}

ToolCall<std::optional<qint64>> diskFree(const QString& folder) {
  return {QStringLiteral("fsutil"),
          {QStringLiteral("volume"), QStringLiteral("diskfree"), driveOf(folder)},
          &parseDiskFree};
}

std::optional<qint64> parseDiskFree(const ProcessResult& result) {
  if (result.crashed || result.exitCode != 0) return std::nullopt;
  static const QRegularExpression digit(QStringLiteral("\\d"));
  static const QRegularExpression run(QStringLiteral("[\\d,]+"));
  for (const QString& line : result.standardOutput.split(QLatin1Char('\n'))) {
    if (!line.contains(digit)) continue;
    // The byte count is the line's first number. Only its own run counts: a report grouped
    // with dots or spaces must not fall through to the decimal comma of "(76,3 GB)".
    const QString text = run.match(line).captured(0);
    // A shorter run is taken for the first group of a number split by other separators:
    // "81.234.567" matches only "81", and none is better than 81 bytes. "81,234,567" passes and
    // becomes 81234567.
    if (text.size() < 4) return std::nullopt;
    bool ok = false;
    const qint64 bytes = QString(text).remove(QLatin1Char(',')).toLongLong(&ok);
    return ok ? std::optional(bytes) : std::nullopt;
  }
  return std::nullopt;
}

// The parser holds its own copy of the name, because it runs only after the tool has finished.
ToolCall<bool> taskList(const QString& imageName) {
  return {QStringLiteral("tasklist"),
          {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ") + imageName},
          [imageName](const ProcessResult& result) { return parseTaskList(result, imageName); }};
}

bool parseTaskList(const ProcessResult& result, const QString& imageName) {
  return result.standardOutput.toLower().contains(imageName.toLower());
}

ToolCall<bool> taskListById(qint64 processId) {
  return {QStringLiteral("tasklist"),
          {QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(processId), QStringLiteral("/FO"),
           QStringLiteral("CSV"), QStringLiteral("/NH")},
          [processId](const ProcessResult& result) { return parseTaskListById(result, processId); }};
}

bool parseTaskListById(const ProcessResult& result, qint64 processId) {
  if (result.crashed) throw Failure(QStringLiteral("tasklist 异常终止"));
  if (result.exitCode != 0) {
    QString message = QStringLiteral("tasklist 退出码 %1").arg(result.exitCode);
    const QString reason = result.standardError.trimmed();
    if (!reason.isEmpty()) message += QStringLiteral(": ") + reason;
    throw Failure(message);
  }
  // The quotes and commas make the whole field match: id 42 is found in "a.exe","42","Console" but
  // not in a field "1420".
  return result.standardOutput.contains(QStringLiteral(",\"%1\",").arg(processId));
}

ToolCall<void> taskKill(const QString& imageName) {
  return {QStringLiteral("taskkill"),
          {QStringLiteral("/F"), QStringLiteral("/IM"), imageName},
          &parseTaskKill};
}

void parseTaskKill(const ProcessResult&) {}

ToolCall<std::optional<QString>> processListing() {
  return {QStringLiteral("tasklist"),
          {QStringLiteral("/fo"), QStringLiteral("csv"), QStringLiteral("/nh")},
          &parseProcessListing};
}

std::optional<QString> parseProcessListing(const ProcessResult& result) {
  if (result.crashed || result.exitCode != 0) return std::nullopt;
  return result.standardOutput;
}

DetachedCall revealInExplorer(const QString& path) {
  return {QStringLiteral("explorer"), {QStringLiteral("/select,"), path}};
}

ToolCall<std::optional<QString>> machineIdQuery() {
  return {QStringLiteral("reg"),
          {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\SQMClient"), QStringLiteral("/v"),
           QStringLiteral("MachineId")},
          &parseMachineId};
}

std::optional<QString> parseMachineId(const ProcessResult& result) {
  if (result.crashed || result.exitCode != 0) return std::nullopt;
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  for (const QString& line : result.standardOutput.split(QLatin1Char('\n'))) {
    if (!line.contains(QLatin1String("MachineId"))) continue;
    // Trimming first keeps the indentation from becoming an empty first word and drops a trailing
    // carriage return. "    MachineId    REG_SZ    {12AB}" gives three words, the last being the
    // value.
    const QStringList words = line.trimmed().split(blanks);
    if (words.size() >= 3) return words.last().trimmed();
  }
  return std::nullopt;
}

}  // namespace windows_tools

// _ownRunner is declared before _runner and so is initialised first; swapping the members would
// bind the reference through an unset pointer.
WindowsSystemTools::WindowsSystemTools()
    : _ownRunner(std::make_unique<ProcessRunner>()), _runner(*_ownRunner) {}

// The caller keeps ownership: _ownRunner stays null, and the runner must outlive this object and
// its unfinished tasks.
WindowsSystemTools::WindowsSystemTools(ProcessRunner& runner) : _runner(runner) {}

QCoro::Task<std::optional<qint64>> WindowsSystemTools::freeBytes(QString folder) {
  // runToolCall keeps a reference to the runner across its await, so when the runner is the owned
  // one this object must live until the task completes.
  co_return co_await runToolCall(_runner, windows_tools::diskFree(folder));
}

QCoro::Task<bool> WindowsSystemTools::isProcessRunning(QString imageName) {
  co_return co_await runToolCall(_runner, windows_tools::taskList(imageName));
}

QCoro::Task<bool> WindowsSystemTools::isProcessIdRunning(qint64 processId) {
  co_return co_await runToolCall(_runner, windows_tools::taskListById(processId));
}

QCoro::Task<> WindowsSystemTools::killProcesses(QString imageName) {
  co_await runToolCall(_runner, windows_tools::taskKill(imageName));
}

QCoro::Task<std::optional<QString>> WindowsSystemTools::processListing() {
  // The qualifier is needed: a bare processListing() here would name this member function, not the
  // builder.
  co_return co_await runToolCall(_runner, windows_tools::processListing());
}

QCoro::Task<std::optional<QString>> WindowsSystemTools::machineId() {
  co_return co_await runToolCall(_runner, windows_tools::machineIdQuery());
}

void WindowsSystemTools::revealFile(const QString& path) {
  const DetachedCall call = windows_tools::revealInExplorer(path);
  _runner.startDetached(call.program, call.arguments);
}

}  // namespace launcher
