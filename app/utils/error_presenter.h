#pragma once

#include <QString>
#include <exception>
#include <optional>

#include "app/models/launcher_error.h"
#include "app/models/splash_error.h"

namespace launcher {

// Turns a failure into the error screen shop staff see: what happened in plain words, what to
// try, whether the till can open with the installed version, and a detail block for support.
class ErrorPresenter {
 public:
  static SplashError checkFailed(const std::optional<LauncherError>& error, bool offlineBlocked,
                                 const std::optional<QString>& installedVersion,
                                 const std::optional<QString>& requiredMinVersion = std::nullopt);

  // `message` is what the launch recorded; `errorText` is passed only with the generic failure.
  // `previousVersion`: a kept version the shop can go back to; the advice then says so.
  static SplashError launchFailed(const std::optional<QString>& message,
                                  const std::optional<QString>& errorText = std::nullopt,
                                  const std::optional<QString>& previousVersion = std::nullopt);

  // Going back to the previous version did not work; both versions are still on disk.
  static SplashError rollBackFailed(const QString& errorText);

  static SplashError installFailed(const std::optional<LauncherError>& error,
                                   const std::optional<QString>& installedVersion);

  static SplashError startupCrashed(const std::exception_ptr& error);
  static SplashError startupCrashed(const QString& errorText);

  // The first installation finds no package on the service and no error to explain why.
  static SplashError noPackageForFirstInstall();

  static QString _checkFailureTitle(const std::optional<LauncherError>& error);
  static std::optional<QString> _detail(const std::optional<LauncherError>& error);
};

}  // namespace launcher
