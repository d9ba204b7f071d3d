/*
 * Drives the launcher's work (start-up repair, update check, download and installation, launch,
 * rollback, self-update) and turns each outcome into a new LauncherState. The constructor wires
 * the services together and posts an event; once the event loop delivers it, _initialize() repairs
 * interrupted work, finds the installed version and opens the gate that initialized() waits on.
 * checkUpdate() then sets availableUpdate, downloadAndInstall() consumes it, and launchApp() looks
 * at it before starting anything. The coroutines share _state and change it through _setState(),
 * so what one of them read before a co_await may have changed after it. Versions reach the
 * preference store through a callback, so the update service decides at which step the record is
 * written.
 */
#include "app/state/launcher_notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QScopeGuard>

#include "app/config/app_config.h"
#include "app/platform/stack_trace.h"
#include "app/platform/wakeup.h"
#include "app/services/update_http_client.h"
#include "app/utils/async_guard.h"
#include "app/utils/error_classifier.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

// Registered at run time so that the number cannot collide with another custom event type in the
// process.
const QEvent::Type kInitializeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Progress without figures: the zeros replace whatever numbers an earlier download left in the
// state.
DownloadProgress statusOnly(DownloadStatus status,
                            std::optional<QString> errorMessage = std::nullopt) {
  return DownloadProgress(status, 0, 0, 0, 0, std::move(errorMessage));
}

}  // namespace

// launchApp() compares its refusal with this text to recognise a missing application, so the texts
// have to stay distinct from each other.
const QString LauncherNotifier::kNotInstalledText = QStringLiteral("Pellamy还没有安装完成");
const QString LauncherNotifier::kForcedUpdateText = QStringLiteral("有一个必须安装的新版本");
const QString LauncherNotifier::kAlreadyRunningText = QStringLiteral("Pellamy已经在运行了");
const QString LauncherNotifier::kLaunchFailedText = QStringLiteral("Pellamy没能启动起来");

// Dependencies left null fall back to the process-wide ones; those passed in are used by reference
// and must outlive the notifier. The services are built in the order of their members, because
// later ones are handed earlier ones: the API client gets _http, the update service the API
// client, the self-update the update service. Members are destroyed in reverse, so each goes
// before what it was given.
LauncherNotifier::LauncherNotifier(Options options) : _timings(options.timings) {
  SystemTools& tools = options.tools ? *options.tools : SystemTools::platform();
  PreferenceStore& preferences =
      options.preferences ? *options.preferences : PreferenceStore::shared();
  ProcessRunner& processes =
      options.processes ? *options.processes : LauncherSelfUpdateService::_systemProcessRunner();
  // One clock for all that need time: the cache's timestamps and its 24-hour expiry are then
  // measured on the same scale.
  const Clock& clock = options.clock ? *options.clock : SystemClock::instance();

  _http = createUpdateHttpClient(std::move(options.transport), _timings.checkDeadline);
  // The key is passed on without a move, since options.packageKey is still asked below whether it
  // holds one.
  _apiClient = std::make_unique<UpdateApiClient>(*_http, PackageSignature(options.packageKey));
  _updateService = std::make_unique<UpdateService>(*_apiClient, DiskSpace(tools), _timings,
                                                   std::move(options.downloadTransports), clock);
  _launcherService =
      std::make_unique<LauncherService>(tools, preferences, options.messenger, _timings, clock);
  _cacheService = std::make_unique<VersionCacheService>(preferences, clock);
  _selfUpdateService = std::make_unique<LauncherSelfUpdateService>(
      *_updateService, preferences, processes,
      options.identity.value_or(LauncherIdentity::current()), _timings, clock);
  _telemetryService =
      std::make_unique<TelemetryService>(tools, clock, std::move(options.reportTransports),
                                         options.packageKey.has_value());

  // Ahead of the work already waiting: the flow's first step awaits it.
  QCoreApplication::postEvent(this, new QEvent(kInitializeEvent), Qt::HighEventPriority);
}

LauncherNotifier::~LauncherNotifier() = default;

void LauncherNotifier::preconnect() { _apiClient->preconnect(); }

LauncherNotifier& LauncherNotifier::instance(Options options) {
  // A pointer to a heap object rather than a static object: no destructor runs at process exit,
  // when the QCoreApplication may already be gone. The language runs the initialiser once, even if
  // first calls coincide.
  static LauncherNotifier* const only = new LauncherNotifier(std::move(options));
  return *only;
}

// Starts the initialisation from the event loop, so no coroutine runs inside the constructor.
// Events of other types go to QObject, which needs them for its own work such as deferred
// deletion.
bool LauncherNotifier::event(QEvent* event) {
  if (event->type() != kInitializeEvent) return QObject::event(event);
  runGuarded(_initialize());
  return true;
}

// Replaces the state at once but delivers the notices in order. If a receiver of A→B sets C,
// _state is C immediately and B→C is queued; the nested call returns at the _notifying test, and
// the outer loop emits B→C once A→B has reached all receivers. Without the queue, later receivers
// would hear B→C before A→B.
void LauncherNotifier::_setState(const LauncherStateChanges& changes) {
  LauncherState next = _state.copyWith(changes);
  _pendingNotices.emplace_back(std::exchange(_state, next), next);
  if (_notifying) return;
  _notifying = true;
  // Also runs when a receiver throws; otherwise _notifying would stay set and no later change
  // would be announced. Pairs still queued then go out first on the next call.
  const auto done = qScopeGuard([this] { _notifying = false; });
  while (!_pendingNotices.empty()) {
    // Taken out and popped before the signal, so a pair whose receiver throws is not sent a second
    // time.
    const auto [previous, current] = std::move(_pendingNotices.front());
    _pendingNotices.pop_front();
    emit stateChanged(previous, current);
  }
}

QCoro::Task<> LauncherNotifier::_initialize() {
  try {
    // Repaired before the installed version is read, so the version matches the files.
    const UpdateService::RecordVersion record = _recordInstalledVersion();
    // Both repairs share the record callback and may rewrite the stored version, which is why it
    // is read after them. If either throws, the version and file checks are skipped and the state
    // keeps its version unset.
    co_await _updateService->recoverInterruptedInstall(record);
    co_await _updateService->recoverInterruptedRollback(record);
    const std::optional<QString> version = co_await _launcherService->getInstalledVersion();
    const bool exists = co_await _launcherService->checkAppExists();
    Log::i(QStringLiteral("初始化 已装版本=") + version.value_or(QStringLiteral("null")) +
           QStringLiteral(" 文件存在=") + boolText(exists) + QStringLiteral(" 路径=") +
           QDir(AppConfig::appRoot()).filePath(QString::fromLatin1(AppConfig::kAppExecutableName)));
    // Three outcomes: no recorded version changes nothing, a version with its executable is
    // published, and a version without its executable goes to the else branch.
    if (!version || exists) {
      if (version) _setState({.installedAppVersion = *version});
    } else {
      // The record stays: a repair that brings the files back makes it true again.
      Log::w(QStringLiteral("记着版本号但可执行文件不在，按未安装处理"));
      _setState({.clearInstalledVersion = true});
    }
  } catch (...) {
    // Logged only: a failed repair must not keep the flow waiting, so control goes on to the
    // device id and the gate below.
    Log::e(QStringLiteral("初始化失败"), std::current_exception(), currentStackTrace());
  }
  // Before the first check: a staged release reaches the same devices at every start.
  const QString deviceId = co_await _telemetryService->deviceIds().get();
  // Has to happen before _initialized is set, because whoever waits on it may start the first
  // check straight away.
  _apiClient->setDeviceHash(UpdateApiClient::deviceHashOf(deviceId));
  _initialized.set();
}

// Asks for an offer and publishes ready or error. Failures are caught in the try and handled after
// it, so an exception from the handling itself, such as reading the cache, leaves the method.
QCoro::Task<> LauncherNotifier::checkUpdate() {
  _setState({.downloadProgress = statusOnly(DownloadStatus::checking),
             .isCheckingUpdate = true,
             .stage = UpdateStage::checking,
             .offlineBlocked = false,
             .clearErrorMessage = true,
             .clearError = true});
  // Runs on every way out, after the result has been published: receivers see the outcome first
  // and the end of checking as a separate change.
  const auto finish = qScopeGuard([this] { _setState({.isCheckingUpdate = false}); });

  std::exception_ptr failure;
  try {
    // With nothing installed the check is made as "0.0.0", which ranks below any version with a
    // component above zero.
    const QString current = _state.installedAppVersion().value_or(QStringLiteral("0.0.0"));
    const UpdateCheckResponse answer = co_await _updateService->checkUpdate(current);
    if (!answer.offersUpdate()) {
      _setState({.downloadProgress = statusOnly(DownloadStatus::idle),
                 .stage = UpdateStage::ready,
                 .clearUpdate = true});
    } else {
      // Dereferenced without a test: offersUpdate() has to imply that versionInfo is set.
      const VersionInfo& offered = *answer.versionInfo;
      // Saved before the offer is published or skipped, so even a withheld version's minimum
      // counts for the offline rule and for rollBackTarget(). A store that cannot write its file
      // throws here, and the check then ends as failed. An answer without an offer leaves the
      // saved record as it is.
      _cacheService->saveVersionInfo(offered.version, offered.forceUpdate,
                                     offered.minSupportedVersion);
      // The shop went back from exactly this version; only a mandatory offer brings it again.
      // With nothing installed there is nothing to go back to, and the offer is all there is.
      if (!offered.forceUpdate && _state.installedAppVersion() &&
          _launcherService->withheldVersion() == offered.versionKey()) {
        Log::i(QStringLiteral("跳过回退过的版本 ") + offered.versionKey() + QStringLiteral("（可选更新）"));
        _setState({.downloadProgress = statusOnly(DownloadStatus::idle),
                   .stage = UpdateStage::ready,
                   .clearUpdate = true});
      } else {
        _setState({.availableUpdate = offered,
                   .downloadProgress = statusOnly(DownloadStatus::idle),
                   .stage = UpdateStage::ready});
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;

  const LauncherError error = ErrorClassifier::classify(failure);
  // Offline rule: a recent answer that named a minimum above what is installed still holds.
  const std::optional<VersionCache> cache = _cacheService->getVersionCache();
  const QString installed = _state.installedAppVersion().value_or(QStringLiteral("0.0.0"));
  // Installed 1.4.0 with a cached minimum of 1.5.0 blocks if the answer is 3 hours old, but not if
  // it is 25 hours old. With nothing installed, "0.0.0" is below 1.5.0 and blocks too. No cache or
  // no minimum never blocks.
  const bool blocked = cache && !cache->isExpired() &&
                       _cacheService->shouldForceUpdate(installed, cache->minSupportedVersion);
  LauncherStateChanges changes{
      .downloadProgress = statusOnly(DownloadStatus::failed, error.displayMessage()),
      .errorMessage = error.displayMessage(),
      .stage = UpdateStage::error,
      .lastError = error,
      .offlineBlocked = blocked};
  // When blocked is true the minimum has a value, since shouldForceUpdate() is false without one.
  if (blocked) changes.requiredMinVersion = cache->minSupportedVersion;
  _setState(changes);
}

// Tries a delta first, falls back to the full package, installs, and publishes the new version
// only once its executable is found. Any exception inside the try ends in one of two ways: back to
// ready if the user cancelled, otherwise an error state.
QCoro::Task<> LauncherNotifier::downloadAndInstall() {
  // A copy, because the state's offer can be replaced or cleared while this coroutine is
  // suspended.
  const std::optional<VersionInfo> update = _state.availableUpdate();
  // No suspension lies between this test and setting the flag, so a second call during a download
  // returns here.
  if (!update || _downloadInProgress) co_return;
  _downloadInProgress = true;
  // Forgets a cancel pressed while nothing was running; left set, it would make a real failure of
  // this download look like a cancellation.
  _cancelRequested = false;
  const auto done = qScopeGuard([this] { _downloadInProgress = false; });

  std::exception_ptr failure;
  try {
    _setState({.stage = UpdateStage::downloading, .clearErrorMessage = true, .clearError = true});
    const ProgressCallback onDownload = [this](const DownloadProgress& progress) {
      // A delta's tree is built before the installation proper: it reads as installing.
      const bool building = progress.status == DownloadStatus::installing;
      _setState({.downloadProgress = progress, .stage = building ? UpdateStage::installing : UpdateStage::downloading});
    };
    // A delta builds the new tree from the installed one; without one that fits, the package.
    const std::optional<QString> staged =
        co_await _updateService->stageDelta(onDownload, *update, _state.installedAppVersion());
    QString package;
    if (staged) {
      package = *staged;
    } else {
      package = co_await _updateService->downloadUpdate(onDownload, *update);
    }
    _setState({.stage = UpdateStage::installing});
    const ProgressCallback onInstall = [this](const DownloadProgress& progress) {
      _setState({.downloadProgress = progress, .stage = UpdateStage::installing});
    };
    // The same key that checkUpdate() compares with withheldVersion(), so a rolled-back version is
    // recognised when offered again.
    const QString installed = update->versionKey();
    // The installation records the new version itself, before the files are checked: the
    // record names what was just unpacked.
    UpdateService::InstallVersions versions;
    versions.replaced = _state.installedAppVersion();
    versions.installing = installed;
    versions.record = _recordInstalledVersion();
    co_await _updateService->installUpdate(package, onInstall, std::move(versions));
    const bool exists = co_await _launcherService->checkAppExists();
    Log::i(QStringLiteral("安装完成 ") + installed + QStringLiteral(" 文件存在=") +
           boolText(exists) + QStringLiteral(" 路径=") + AppConfig::appExecutable());
    // Thrown inside the try, so a missing executable takes the ordinary failure path and
    // installedAppVersion is not updated.
    if (!exists) throw Failure(QStringLiteral("安装完成但应用文件不存在"));
    _setState({.installedAppVersion = installed,
               .downloadProgress = DownloadProgress(DownloadStatus::completed, 1.0, 0, 0, 0),
               .stage = UpdateStage::ready,
               .offlineBlocked = false,
               .clearUpdate = true});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;

  // A cancelled download surfaces as an exception from the update service. It is shown as idle and
  // ready without an error, and availableUpdate is not cleared, so the user can start again.
  if (_cancelRequested) {
    _cancelRequested = false;
    _setState({.downloadProgress = statusOnly(DownloadStatus::idle),
               .stage = UpdateStage::ready,
               .clearErrorMessage = true,
               .clearError = true});
    co_return;
  }
  // Support reads the reason here; the screen only shows it to whoever stands at the till.
  Log::e(QStringLiteral("下载安装更新失败 ") + update->versionKey(), failure);
  const LauncherError error = ErrorClassifier::classify(failure);
  _setState({.downloadProgress = statusOnly(DownloadStatus::failed, error.displayMessage()),
             .errorMessage = error.displayMessage(),
             .stage = UpdateStage::error,
             .lastError = error});
}

// A forced offer returns before anything changes. Otherwise idle is shown at once, while the stage
// goes back to ready when the interrupted downloadAndInstall() handles its exception.
void LauncherNotifier::cancelDownload() {
  const std::optional<VersionInfo>& update = _state.availableUpdate();
  if (update && update->forceUpdate) return;
  // Set before the service is told, so the flag is already there if the download fails before that
  // call returns.
  _cancelRequested = true;
  _updateService->cancelDownload();
  _setState({.downloadProgress = statusOnly(DownloadStatus::idle)});
}

// The checks run in order of weight: missing files, then a forced update, then a running instance.
// A missing application with a forced offer is therefore reported as not installed. The state
// carries the text before the exception reaches the caller.
QCoro::Task<> LauncherNotifier::launchApp() {
  _setState({.clearErrorMessage = true});

  std::optional<QString> refusal;
  const bool exists = co_await _launcherService->checkAppExists();
  if (!exists) {
    refusal = kNotInstalledText;
  } else if (_state.availableUpdate() && _state.availableUpdate()->forceUpdate) {
    refusal = kForcedUpdateText;
  } else {
    const bool running = co_await _launcherService->isAppRunning();
    if (running) refusal = kAlreadyRunningText;
  }
  if (refusal) {
    LauncherStateChanges changes{.errorMessage = *refusal};
    if (refusal == kNotInstalledText && _state.installedAppVersion()) {
      // As at start: a recorded version without its files counts as not installed, so that the
      // installation the screen offers checks as a first one.
      Log::w(QStringLiteral("记着版本号但可执行文件不在，按未安装处理"));
      changes.clearInstalledVersion = true;
    }
    _setState(changes);
    throw Failure(*refusal);
  }

  // Whichever way the launch ends, a report follows it.
  _telemetryService->prepare();
  // Stays false when the application started but did not signal in time; the probation then goes
  // on and the previous version remains available to rollBackTarget().
  bool signalled = false;
  try {
    signalled = co_await _launcherService->launchApp();
  } catch (...) {
    // The screen gets the fixed text, while the caller gets the original exception with its cause.
    _setState({.errorMessage = kLaunchFailedText});
    throw;
  }
  // Only the application's own word ends a probation; "still running after the wait" does not.
  if (signalled) co_await _updateService->endProbation();
}

// The callback captures this, so it must not be called after the notifier is gone.
UpdateService::RecordVersion LauncherNotifier::_recordInstalledVersion() {
  return [this](QString version) { return _launcherService->setInstalledVersion(std::move(version)); };
}

// Polls instead of trusting killApp() to have finished. With 5 checks and a step of 200 ms it
// pauses for at most one second in total, and it returns without saying whether the application
// has gone.
QCoro::Task<> LauncherNotifier::_endRunningApp() {
  co_await _launcherService->killApp();
  Wakeup pause;
  for (int check = 0; check < _timings.forcedRestartChecks; ++check) {
    const bool running = co_await _launcherService->isAppRunning();
    if (!running) break;
    co_await pause.wait(_timings.forcedRestartStep);
  }
}

QCoro::Task<> LauncherNotifier::forceRestartApp() {
  Log::w(QStringLiteral("用户选择结束残留进程后重开"));
  co_await _endRunningApp();
  // Still running after every check: the launch is tried anyway and says why it refuses.
  co_await launchApp();
}

// Versions compare by numeric component: a kept 1.9.3 is refused under a fresh minimum of 1.10.0,
// since 9 is below 10. An expired or absent cache does not stand in the way.
std::optional<QString> LauncherNotifier::rollBackTarget() const {
  const std::optional<QString> previous = UpdateService::previousVersion();
  if (!previous) return std::nullopt;
  const std::optional<VersionCache> cache = _cacheService->getVersionCache();
  if (cache && !cache->isExpired() && _cacheService->shouldForceUpdate(*previous, cache->minSupportedVersion)) {
    return std::nullopt;
  }
  return previous;
}

// The target is settled before the application is ended, so a refused rollback disturbs nothing.
QCoro::Task<> LauncherNotifier::rollBackToPrevious() {
  const std::optional<QString> previous = rollBackTarget();
  if (!previous) throw Failure(QStringLiteral("没有可以回到的上一个版本"));
  // Read now, because the last step replaces installedAppVersion and the old value is still needed
  // for withholding and for the report.
  const QString failed = _state.installedAppVersion().value_or(QStringLiteral("null"));
  Log::w(QStringLiteral("用户选择回到上一个版本 ") + failed + QStringLiteral(" → ") + *previous);
  // A start that never signalled may still be running, holding its files.
  co_await _endRunningApp();
  // Without an installed version, failed is only the log's placeholder and must not be stored as
  // withheld.
  if (_state.installedAppVersion()) {
    // Not worth keeping the shop on the failed version for: at worst it is offered once more.
    try {
      _launcherService->withholdVersion(failed);
    } catch (...) {
      Log::w(QStringLiteral("记录回退过的版本失败: ") + describeException(std::current_exception()));
    }
  }
  const UpdateService::RecordVersion record = _recordInstalledVersion();
  co_await _updateService->rollBack(record);
  // Reached only when rollBack() did not throw, so the success report does not name a rollback
  // that failed.
  _rolledBackFrom = failed;
  _setState({.installedAppVersion = *previous});
}

// Sets a flag and nothing else: launchApp() reads neither it nor offlineBlocked, so the code that
// decides whether to launch has to weigh the two.
void LauncherNotifier::allowEmergencyLaunch() {
  Log::w(QStringLiteral("用户选择应急启动：跳过离线阻断，用当前已装版本开工"));
  _setState({.emergencyLaunchAllowed = true});
}

QCoro::Task<bool> LauncherNotifier::applyLauncherSelfUpdate() {
  try {
    // An earlier attempt is settled before a new one begins; a version that failed is published
    // for the screens.
    if (const std::optional<QString> failed = _selfUpdateService->settlePending()) {
      _setState({.selfUpdateFailedVersion = *failed});
    }
    const ProgressCallback onProgress = [this](const DownloadProgress& progress) {
      _setState({.downloadProgress = progress, .stage = UpdateStage::downloading});
    };
    const bool handedOver = co_await _selfUpdateService->applyIfAvailable(onProgress);
    co_return handedOver;
  } catch (...) {
    Log::e(QStringLiteral("启动器自更新失败，继续走正常启动"), std::current_exception(),
           currentStackTrace());
    // Takes back the downloading display that onProgress may have left, so the normal start does
    // not begin with a stale progress bar.
    _setState({.downloadProgress = statusOnly(DownloadStatus::idle), .stage = UpdateStage::idle});
  }
  co_return false;
}

QCoro::Task<> LauncherNotifier::reportStartup(bool succeeded, std::optional<LauncherStage> stage,
                                              std::optional<QString> error) {
  StartupReportExtras extras;
  if (succeeded) {
    extras.rolledBackFrom = _rolledBackFrom;
  } else {
    // The failed start of a version never yet seen ready: what a bad release looks like.
    extras.probation = stage == LauncherStage::launch && UpdateService::previousVersion().has_value();
  }
  co_await _telemetryService->report(std::move(error), _state.installedAppVersion(), stage,
                                     succeeded, std::move(extras));
}

}  // namespace launcher
