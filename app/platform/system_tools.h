#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/platform/process_runner.h"

namespace launcher {

// One Windows tool invocation as data: what to run, and a pure function that turns the
// finished program's result into the answer. Keeping the parser apart lets tests feed it
// recorded reports.
template <typename Answer>
struct ToolCall {
  QString program;
  QStringList arguments;
  Answer (*parse)(const ProcessResult& result);
};

// Runs the call without a shell and parses what it printed. A program that cannot be run
// raises ProcessFailure.
template <typename Answer>
QCoro::Task<Answer> runToolCall(ProcessRunner& runner, ToolCall<Answer> call) {
  const ProcessResult result = co_await runner.run(call.program, call.arguments);
  co_return call.parse(result);
}

// The questions the launcher puts to the operating system's command-line tools.
class SystemTools {
 public:
  virtual ~SystemTools() = default;

  // Bytes free on the drive that holds the folder; none when the answer cannot be read from
  // the report. Raises a Failure when the question cannot be asked at all.
  virtual QCoro::Task<std::optional<qint64>> freeBytes(QString folder) = 0;

  // The backend for the platform we run on.
  static std::unique_ptr<SystemTools> create();
  // One process-wide instance of create(), for code that is not handed one.
  static SystemTools& platform();
};

}  // namespace launcher
