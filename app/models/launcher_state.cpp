/*
 * Names the enums of the launcher's state and derives new state records from old ones. copyWith
 * copies the whole record and then applies the requested changes field by field through the two
 * carry helpers. The original is left untouched, so whoever holds it keeps a consistent view.
 */
#include "app/models/launcher_state.h"

namespace launcher {

QString toString(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::idle: return QStringLiteral("UpdateStage.idle");
    case UpdateStage::checking: return QStringLiteral("UpdateStage.checking");
    case UpdateStage::ready: return QStringLiteral("UpdateStage.ready");
    case UpdateStage::downloading: return QStringLiteral("UpdateStage.downloading");
    case UpdateStage::installing: return QStringLiteral("UpdateStage.installing");
    case UpdateStage::error: return QStringLiteral("UpdateStage.error");
  }
  return QStringLiteral("UpdateStage.idle");
}

QString nameOf(LauncherStage stage) {
  switch (stage) {
    case LauncherStage::selfUpdate: return QStringLiteral("selfUpdate");
    case LauncherStage::checkUpdate: return QStringLiteral("checkUpdate");
    case LauncherStage::download: return QStringLiteral("download");
    case LauncherStage::install: return QStringLiteral("install");
    case LauncherStage::launch: return QStringLiteral("launch");
  }
  // Each switch here is followed by a fallback for values outside the enum; the fallback differs
  // by type, and here it is "launch".
  return QStringLiteral("launch");
}

QString toString(LauncherStage stage) { return QStringLiteral("LauncherStage.") + nameOf(stage); }

QString toString(LaunchStep step) {
  switch (step) {
    case LaunchStep::selfUpdate: return QStringLiteral("LaunchStep.selfUpdate");
    case LaunchStep::checkUpdate: return QStringLiteral("LaunchStep.checkUpdate");
    case LaunchStep::install: return QStringLiteral("LaunchStep.install");
    case LaunchStep::launch: return QStringLiteral("LaunchStep.launch");
  }
  return QStringLiteral("LaunchStep.selfUpdate");
}

QString toString(ErrorAction action) {
  switch (action) {
    case ErrorAction::retry: return QStringLiteral("ErrorAction.retry");
    case ErrorAction::skip: return QStringLiteral("ErrorAction.skip");
    case ErrorAction::exit: return QStringLiteral("ErrorAction.exit");
    case ErrorAction::forceRestart: return QStringLiteral("ErrorAction.forceRestart");
    case ErrorAction::emergencyLaunch: return QStringLiteral("ErrorAction.emergencyLaunch");
    case ErrorAction::rollBack: return QStringLiteral("ErrorAction.rollBack");
  }
  return QStringLiteral("ErrorAction.exit");
}

// Relies on the declaration order of LaunchStep: reordering or inserting values there changes the
// positions.
int positionOf(LaunchStep step) { return static_cast<int>(step); }

namespace {

// For fields that always hold a value: they can be replaced but not emptied. Template deduction
// picks between the two overloads, since this one fits only when the field's type is exactly the
// type inside the optional.
template <typename T>
void carry(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

// For fields that may be absent. The clear flag is tested first, so it wins over a value given in
// the same call; with neither, the field stays as it was.
template <typename T>
void carry(std::optional<T>& field, const std::optional<T>& given, bool clear = false) {
  if (clear) {
    field.reset();
  } else if (given) {
    field = given;
  }
}

}  // namespace

LauncherState LauncherState::copyWith(const LauncherStateChanges& changes) const {
  // Starting from a full copy carries over what the changes cannot express, such as
  // _launcherVersion. A field newly added to LauncherStateChanges has no effect until it gets its
  // own carry line below.
  LauncherState next = *this;
  carry(next._installedAppVersion, changes.installedAppVersion, changes.clearInstalledVersion);
  carry(next._availableUpdate, changes.availableUpdate, changes.clearUpdate);
  carry(next._downloadProgress, changes.downloadProgress);
  carry(next._errorMessage, changes.errorMessage, changes.clearErrorMessage);
  carry(next._isCheckingUpdate, changes.isCheckingUpdate);
  carry(next._stage, changes.stage);
  carry(next._lastError, changes.lastError, changes.clearError);
  carry(next._offlineBlocked, changes.offlineBlocked);
  // Shares clearError with the last error, so a new minimum version given together with that flag
  // is dropped.
  carry(next._requiredMinVersion, changes.requiredMinVersion, changes.clearError);
  // No clear flag is passed, so once set, this version can be replaced through copyWith but not
  // removed.
  carry(next._selfUpdateFailedVersion, changes.selfUpdateFailedVersion);
  carry(next._emergencyLaunchAllowed, changes.emergencyLaunchAllowed);
  return next;
}

}  // namespace launcher
