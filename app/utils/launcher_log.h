#pragma once

#include <QString>
#include <exception>
#include <optional>

namespace testsupport {
class ProcessState;
}  // namespace testsupport

namespace launcher {

// The launcher's one diagnostic file, "launcher_pellamy.log" in the launcher's "logs" folder.
// Every entry is appended synchronously (open, append, close), so the last lines before an
// immediate process exit are on disk. Logging can never fail its caller: on any file problem it
// switches itself off for the rest of the process.
class Log {
 public:
  static constexpr qint64 kRotateAbove = 524288;
  static constexpr char kFileName[] = "launcher_pellamy.log";

  static void i(const QString& message);
  static void w(const QString& message);
  // With an error: message + " | " + error. A stack trace becomes a second ERROR entry.
  static void e(const QString& message, const std::optional<QString>& error = std::nullopt,
                const std::optional<QString>& stackTrace = std::nullopt);
  static void e(const QString& message, const std::exception_ptr& error,
                const std::optional<QString>& stackTrace = std::nullopt);

  // Raises FolderUnavailable when there is no base folder.
  static QString directory();

  static bool _disabled();

 private:
  friend class ::testsupport::ProcessState;
  // Forget the resolved file and the disabled flag, as in a new process.
  static void _reset();
};

}  // namespace launcher
