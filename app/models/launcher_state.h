#pragma once

#include <QString>
#include <optional>

#include "app/config/app_config.h"
#include "app/models/download_progress.h"
#include "app/models/launcher_error.h"
#include "app/models/version_info.h"

namespace launcher {

// Coarse stage of the update work; kept in the state record.
enum class UpdateStage { idle, checking, ready, downloading, installing, error };

// The step of a start at which a failure was shown; reported by name.
enum class LauncherStage { selfUpdate, checkUpdate, download, install, launch };

// The four steps of a start, in the order the step indicator shows them.
enum class LaunchStep { selfUpdate, checkUpdate, install, launch };

// The user's answer to an error screen.
enum class ErrorAction { retry, skip, exit, forceRestart, emergencyLaunch, rollBack };

QString toString(UpdateStage stage);      // "UpdateStage.idle", ...
QString nameOf(LauncherStage stage);      // "selfUpdate", ...
QString toString(LauncherStage stage);    // "LauncherStage.selfUpdate", ...
QString toString(LaunchStep step);        // "LaunchStep.selfUpdate", ...
QString toString(ErrorAction action);     // "ErrorAction.retry", ...
// 0 for selfUpdate up to 3 for launch.
int positionOf(LaunchStep step);

// What a copyWith call changes. A value given replaces the field; a clear flag makes the
// optional field absent whatever value is given beside it.
struct LauncherStateChanges {
  std::optional<QString> installedAppVersion = std::nullopt;
  std::optional<VersionInfo> availableUpdate = std::nullopt;
  std::optional<DownloadProgress> downloadProgress = std::nullopt;
  std::optional<QString> errorMessage = std::nullopt;
  std::optional<bool> isCheckingUpdate = std::nullopt;
  std::optional<UpdateStage> stage = std::nullopt;
  std::optional<LauncherError> lastError = std::nullopt;
  std::optional<bool> offlineBlocked = std::nullopt;
  std::optional<QString> requiredMinVersion = std::nullopt;
  std::optional<QString> selfUpdateFailedVersion = std::nullopt;
  std::optional<bool> emergencyLaunchAllowed = std::nullopt;
  bool clearInstalledVersion = false;
  bool clearUpdate = false;
  bool clearErrorMessage = false;
  // Also forgets requiredMinVersion, so a new check never shows an old minimum.
  bool clearError = false;
};

// Everything the launcher knows at one moment. Immutable: changes make a new record.
class LauncherState {
 public:
  LauncherState() = default;

  const QString& launcherVersion() const { return _launcherVersion; }
  const std::optional<QString>& installedAppVersion() const { return _installedAppVersion; }
  const std::optional<VersionInfo>& availableUpdate() const { return _availableUpdate; }
  const DownloadProgress& downloadProgress() const { return _downloadProgress; }
  const std::optional<QString>& errorMessage() const { return _errorMessage; }
  bool isCheckingUpdate() const { return _isCheckingUpdate; }
  UpdateStage stage() const { return _stage; }
  const std::optional<LauncherError>& lastError() const { return _lastError; }
  bool offlineBlocked() const { return _offlineBlocked; }
  const std::optional<QString>& requiredMinVersion() const { return _requiredMinVersion; }
  const std::optional<QString>& selfUpdateFailedVersion() const { return _selfUpdateFailedVersion; }
  bool emergencyLaunchAllowed() const { return _emergencyLaunchAllowed; }

  LauncherState copyWith(const LauncherStateChanges& changes = {}) const;

  friend bool operator==(const LauncherState&, const LauncherState&) = default;

 private:
  QString _launcherVersion = QString::fromLatin1(AppConfig::kLauncherVersion);
  std::optional<QString> _installedAppVersion;
  std::optional<VersionInfo> _availableUpdate;
  DownloadProgress _downloadProgress;
  std::optional<QString> _errorMessage;
  bool _isCheckingUpdate = false;
  UpdateStage _stage = UpdateStage::idle;
  std::optional<LauncherError> _lastError;
  bool _offlineBlocked = false;
  std::optional<QString> _requiredMinVersion;
  std::optional<QString> _selfUpdateFailedVersion;
  bool _emergencyLaunchAllowed = false;
};

}  // namespace launcher
