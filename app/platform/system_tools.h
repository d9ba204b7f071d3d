#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/platform/process_runner.h"

namespace launcher {

// One Windows tool invocation as data: what to run, and a pure function that turns the
// finished program's result into the answer. Keeping the parser apart lets tests feed it
// recorded reports. A parser that needs more than the report (the image name it looks for)
// gets it bound in.
template <typename Answer>
struct ToolCall {
  QString program;
  QStringList arguments;
  std::function<Answer(const ProcessResult& result)> parse;
};

// Runs the call without a shell and parses what it printed. A program that cannot be run
// raises ProcessFailure.
template <typename Answer>
QCoro::Task<Answer> runToolCall(ProcessRunner& runner, ToolCall<Answer> call) {
  const ProcessResult result = co_await runner.run(call.program, call.arguments);
  if constexpr (std::is_void_v<Answer>) {
    call.parse(result);
  } else {
    co_return call.parse(result);
  }
}

// A program started and left to run on its own, as data.
struct DetachedCall {
  QString program;
  QStringList arguments;
};

// The questions the launcher puts to the operating system's command-line tools.
class SystemTools {
 public:
  virtual ~SystemTools() = default;

  // Bytes free on the drive that holds the folder; none when the answer cannot be read from
  // the report. Raises a Failure when the question cannot be asked at all.
  virtual QCoro::Task<std::optional<qint64>> freeBytes(QString folder) = 0;

  // Whether a process whose executable file is named imageName ("pellamy.exe") runs. Raises a
  // Failure when the process table cannot be read.
  virtual QCoro::Task<bool> isProcessRunning(QString imageName) = 0;

  // Whether a process with this id exists (and, where a finished process can linger, has not
  // ended). Raises a Failure when that cannot be found out.
  virtual QCoro::Task<bool> isProcessIdRunning(qint64 processId) = 0;

  // Forcibly ends every such process; completes once the kill has been issued, whether or not
  // there was anything to end. Raises a Failure when the kill cannot be attempted at all.
  virtual QCoro::Task<> killProcesses(QString imageName) = 0;

  // Text naming every running process, for a plain substring search by image name; none when
  // the listing tool reported a failure. Raises a Failure when the listing cannot be taken.
  virtual QCoro::Task<std::optional<QString>> processListing() = 0;

  // Opens the file manager on the file's folder, with the file selected where the file manager
  // can do that. Does not wait for it. Raises ProcessFailure when it cannot be started.
  virtual void revealFile(const QString& path) = 0;

  // The operating system's stable identifier of this computer, as the system writes it; none
  // when it has none or the answer cannot be read from the report. Raises a Failure when the
  // question cannot be asked at all.
  virtual QCoro::Task<std::optional<QString>> machineId() = 0;

  // The backend for the platform we run on.
  static std::unique_ptr<SystemTools> create();
  // One process-wide instance of create(), for code that is not handed one.
  static SystemTools& platform();
};

}  // namespace launcher
