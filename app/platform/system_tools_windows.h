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

}  // namespace windows_tools

class WindowsSystemTools final : public SystemTools {
 public:
  WindowsSystemTools();
  explicit WindowsSystemTools(ProcessRunner& runner);

  QCoro::Task<std::optional<qint64>> freeBytes(QString folder) override;

 private:
  std::unique_ptr<ProcessRunner> _ownRunner;
  ProcessRunner& _runner;
};

}  // namespace launcher
