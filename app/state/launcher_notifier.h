#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/models/launcher_state.h"
#include "app/platform/clock.h"
#include "app/platform/http/http_client.h"
#include "app/platform/one_shot.h"
#include "app/platform/preference_store.h"
#include "app/platform/process_runner.h"
#include "app/platform/system_tools.h"
#include "app/services/launcher_self_update_service.h"
#include "app/services/launcher_service.h"
#include "app/services/telemetry_service.h"
#include "app/services/timings.h"
#include "app/services/update_api_client.h"
#include "app/services/update_service.h"
#include "app/services/version_cache_service.h"

namespace engine {
class BinaryMessenger;
}

namespace launcher {

// What the services run on. Unset members are the platform's own; tests set what they bend.
struct LauncherNotifierOptions {
  Timings timings;
  engine::BinaryMessenger* messenger = nullptr;
  SystemTools* tools = nullptr;
  PreferenceStore* preferences = nullptr;
  ProcessRunner* processes = nullptr;
  std::optional<LauncherIdentity> identity;
  const Clock* clock = nullptr;
  // Checks package offers; none: they are taken unsigned.
  std::optional<PackageKey> packageKey;
  // The version requests' transport; the downloads' and reports' come from the factories.
  std::unique_ptr<HttpTransport> transport;
  UpdateService::TransportFactory downloadTransports;
  TelemetryService::TransportFactory reportTransports;
};

// The launcher's one state holder: owns the services that do the work and the current
// LauncherState, and publishes every step of their work by replacing that record. Update work
// never throws (its failures become the state's error); launches throw after the state says why.
class LauncherNotifier : public QObject {
  Q_OBJECT

 public:
  using Options = LauncherNotifierOptions;

  // The four texts the flow tells a refused or failed launch apart by.
  static const QString kNotInstalledText;    // "Pellamy还没有安装完成"
  static const QString kForcedUpdateText;    // "有一个必须安装的新版本"
  static const QString kAlreadyRunningText;  // "Pellamy已经在运行了"
  static const QString kLaunchFailedText;    // "Pellamy没能启动起来"

  // Builds the services and queues the initialisation ahead of other pending work.
  explicit LauncherNotifier(Options options = {});
  ~LauncherNotifier() override;

  // The process's one holder: made by the first call with its options; later calls hand back
  // the same one and ignore theirs. Never destroyed.
  static LauncherNotifier& instance(Options options = {});

  const LauncherState& state() const { return _state; }
  const Timings& timings() const { return _timings; }

  // Opens the connection the first check will use. Not while the first frame is being built:
  // over https the network and TLS set-up would hold that frame up by milliseconds.
  void preconnect();

  // Set once the initialisation has finished, whether it worked or not.
  QCoro::Task<> initialized() { return _initialized.wait(); }
  bool isInitialized() const { return _initialized.isSet(); }

  // Never throws for a failed check; only a failure while handling one escapes.
  QCoro::Task<> checkUpdate();
  // Downloads and installs availableUpdate; does nothing without one or while one runs.
  QCoro::Task<> downloadAndInstall();
  // Stops a running download of an optional update; a forced one cannot be stopped.
  void cancelDownload();
  // Raises a Failure whose message is the refusal, or the launch's own failure.
  QCoro::Task<> launchApp();
  // Ends the running application, waits a little for it to go, then launchApp().
  QCoro::Task<> forceRestartApp();
  void allowEmergencyLaunch();
  // The version a failed launch may go back to: the one the last installation replaced, kept
  // until the new one is seen ready, unless a recent check said it is too old to run.
  std::optional<QString> rollBackTarget() const;
  // Ends the application, withholds the installed version, puts the kept one back and records
  // it. Raises the failure that stopped it; what is on disk is then always a whole client.
  QCoro::Task<> rollBackToPrevious();
  // True when a newer launcher has been started and this one must exit now. Never throws.
  QCoro::Task<bool> applyLauncherSelfUpdate();
  // Never fails; at most one success and one failure report leave a run.
  QCoro::Task<> reportStartup(bool succeeded, std::optional<LauncherStage> stage = std::nullopt,
                              std::optional<QString> error = std::nullopt);

  UpdateService& updateService() { return *_updateService; }
  LauncherService& launcherService() { return *_launcherService; }
  VersionCacheService& cacheService() { return *_cacheService; }
  TelemetryService& telemetryService() { return *_telemetryService; }

 signals:
  // Sent synchronously on every replacement, in the order of the replacements; a replacement
  // made by a receiver is told after the current one has reached every receiver.
  void stateChanged(const launcher::LauncherState& previous,
                    const launcher::LauncherState& current);

 protected:
  void _setState(const LauncherStateChanges& changes);
  bool event(QEvent* event) override;

 private:
  QCoro::Task<> _initialize();
  // How the update service records a version: through the launcher service's store.
  UpdateService::RecordVersion _recordInstalledVersion();
  // Asks the application to end and waits a little for it to go.
  QCoro::Task<> _endRunningApp();

  Timings _timings;
  std::unique_ptr<HttpClient> _http;
  std::unique_ptr<UpdateApiClient> _apiClient;
  std::unique_ptr<UpdateService> _updateService;
  std::unique_ptr<LauncherService> _launcherService;
  std::unique_ptr<VersionCacheService> _cacheService;
  std::unique_ptr<LauncherSelfUpdateService> _selfUpdateService;
  std::unique_ptr<TelemetryService> _telemetryService;

  OneShot _initialized;
  bool _downloadInProgress = false;
  bool _cancelRequested = false;
  // The version this run rolled back from; the success report names it.
  std::optional<QString> _rolledBackFrom;
  LauncherState _state;
  std::deque<std::pair<LauncherState, LauncherState>> _pendingNotices;
  bool _notifying = false;
};

// Tells onChange the new value of one field of the state whenever a replacement changes it,
// for as long as the receiver lives. A replacement that leaves the field alone is not told.
template <typename Getter, typename OnChange>
QMetaObject::Connection watchField(const LauncherNotifier& notifier, const QObject* receiver,
                                   Getter getter, OnChange onChange) {
  return QObject::connect(
      &notifier, &LauncherNotifier::stateChanged, receiver,
      [getter, onChange](const LauncherState& previous, const LauncherState& current) {
        if (!(std::invoke(getter, previous) == std::invoke(getter, current)))
          onChange(std::invoke(getter, current));
      },
      Qt::DirectConnection);
}

}  // namespace launcher
