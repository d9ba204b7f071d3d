#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "app/models/version_info.h"
#include "app/platform/clock.h"
#include "app/platform/preference_store.h"
#include "app/platform/process_runner.h"
#include "app/services/timings.h"
#include "app/services/update_service.h"

namespace launcher {

// The running launcher as the hand-over sees it. Tests are not the launcher, so they name one.
struct LauncherIdentity {
  qint64 processId = 0;
  QString programPath;
  // The program's folder: what a launcher package replaces.
  QString installDir;

  // This process, from QCoreApplication.
  static LauncherIdentity current();
};

// Replaces the launcher with a newer one: a downloaded installer, or an unpacked package that a
// script copies over the launcher's folder once this process has ended. Because the launcher
// cannot watch its own replacement, the handed-over version is noted and checked at the next
// start; one that did not take is skipped for a while.
class LauncherSelfUpdateService {
 public:
  static constexpr char kStagingFolderName[] = "launcher_update_pellamy";

  explicit LauncherSelfUpdateService(UpdateService& updateService,
                                     PreferenceStore& store = PreferenceStore::shared(),
                                     ProcessRunner& processes = _systemProcessRunner(),
                                     LauncherIdentity identity = LauncherIdentity::current(),
                                     Timings timings = {},
                                     const Clock& clock = SystemClock::instance());

  // True when an installer or apply script was started and the launcher must now end; false
  // when there is nothing newer or the offered version is cooling down. Failures propagate.
  QCoro::Task<bool> applyIfAvailable(ProgressCallback onProgress);

  // The version key of a hand-over that did not take, or nothing. Call before applyIfAvailable.
  std::optional<QString> settlePending();

  bool _isCoolingDown(PreferenceStore& store, const QString& versionKey) const;
  static bool _sameVersion(const QString& a, const QString& b);
  static QString _versionKey(const VersionInfo& info);
  // Raises ProcessFailure when the program cannot be started.
  void _startWindowsInstaller(const QString& path);
  // Writes the apply script to the temp folder and starts it detached.
  void _startApplyScript(const QString& stagingFolder);

  static ProcessRunner& _systemProcessRunner();

 private:
  QCoro::Task<> _stage(QString packagePath, QString stagingFolder);
  void _markPending(const QString& versionKey);
  // Notes the version as pending and runs start; a start that fails takes the note back.
  void _handOver(const QString& versionKey, const QString& failureText, const std::function<void()>& start);

  UpdateService& _updateService;
  PreferenceStore& _store;
  ProcessRunner& _processes;
  LauncherIdentity _identity;
  Timings _timings;
  const Clock& _clock;
};

}  // namespace launcher
