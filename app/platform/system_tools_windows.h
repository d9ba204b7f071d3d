#pragma once

#include <memory>

#include "app/platform/system_tools.h"

namespace launcher {

// The Windows command lines and the parsers of their reports. Portable: it only starts
// programs, so tests run it here against stub programs first on PATH.
namespace windows_tools {

// "X:" when the folder starts with a drive, else "C:".
QString driveOf(const QString& folder);

// fsutil volume diskfree <drive>
ToolCall<std::optional<qint64>> diskFree(const QString& folder);
std::optional<qint64> parseDiskFree(const ProcessResult& result);

// tasklist /FI "IMAGENAME eq <image>"
ToolCall<bool> taskList(const QString& imageName);
// Listed when the report mentions the image name in any case; the exit code says nothing,
// as tasklist succeeds with a "no tasks" notice in the user's language.
bool parseTaskList(const ProcessResult& result, const QString& imageName);

// tasklist /FI "PID eq <id>" /FO CSV /NH
ToolCall<bool> taskListById(qint64 processId);
// Listed when the report holds the id as a quoted CSV field: ,"<id>",. A tool that crashed or
// exited non-zero raises a Failure: its silence must not read as "the process has ended".
bool parseTaskListById(const ProcessResult& result, qint64 processId);

// taskkill /F /IM <image>
ToolCall<void> taskKill(const QString& imageName);
// Nothing to learn: "no such process" is as good as done.
void parseTaskKill(const ProcessResult& result);

// tasklist /fo csv /nh: every process, one CSV line each, no header.
ToolCall<std::optional<QString>> processListing();
// The whole report; none unless the tool ended normally with exit code 0.
std::optional<QString> parseProcessListing(const ProcessResult& result);

// explorer "/select," <path>: opens the folder with the file selected.
DetachedCall revealInExplorer(const QString& path);

// reg query HKLM\SOFTWARE\Microsoft\SQMClient /v MachineId
ToolCall<std::optional<QString>> machineIdQuery();
// The last word of the first line that names MachineId and has at least three words; none
// unless the tool ended with exit code 0.
std::optional<QString> parseMachineId(const ProcessResult& result);

}  // namespace windows_tools

class WindowsSystemTools final : public SystemTools {
 public:
  WindowsSystemTools();
  explicit WindowsSystemTools(ProcessRunner& runner);

  QCoro::Task<std::optional<qint64>> freeBytes(QString folder) override;
  QCoro::Task<bool> isProcessRunning(QString imageName) override;
  QCoro::Task<bool> isProcessIdRunning(qint64 processId) override;
  QCoro::Task<> killProcesses(QString imageName) override;
  QCoro::Task<std::optional<QString>> processListing() override;
  void revealFile(const QString& path) override;
  QCoro::Task<std::optional<QString>> machineId() override;

 private:
  std::unique_ptr<ProcessRunner> _ownRunner;
  ProcessRunner& _runner;
};

}  // namespace launcher
