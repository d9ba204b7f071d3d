#pragma once

#include <QString>
#include <optional>

#include "app/platform/failure.h"

namespace launcher {

// The kinds of failure the update pipeline tells apart. The names are shown on error screens.
enum class LauncherErrorType {
  offline,
  timeout,
  serverUnreachable,
  httpError,
  parseError,
  certificate,
  diskFull,
  securityBlocked,
  unknown,
};

// "offline", "timeout", ...
QString nameOf(LauncherErrorType type);
// "LauncherErrorType.offline", ...
QString toString(LauncherErrorType type);

// One classified failure of checking, downloading or installing an update.
struct LauncherError {
  LauncherError() = default;
  LauncherError(LauncherErrorType type, QString message, bool retryable = true,
                std::optional<int> statusCode = std::nullopt)
      : type(type), message(std::move(message)), retryable(retryable), statusCode(statusCode) {}

  LauncherErrorType type = LauncherErrorType::unknown;
  QString message;
  // Whether the update check's error screen offers a retry.
  bool retryable = true;
  // Only for httpError: the status of the rejected response, when there was one.
  std::optional<int> statusCode;

  QString displayMessage() const;
  QString toString() const { return displayMessage(); }

  friend bool operator==(const LauncherError&, const LauncherError&) = default;
};

// Security software removed the package we had just written.
class SecurityBlockedException : public Failure {
 public:
  static SecurityBlockedException packageRemoved(const QString& packagePath);
  QString toString() const override { return message(); }

 private:
  using Failure::Failure;
};

// The temp folder's drive cannot hold the download, its unpacked content and the backup.
class InsufficientDiskSpaceException : public Failure {
 public:
  using Failure::Failure;
  QString toString() const override { return message(); }
};

}  // namespace launcher
