// The phases that bring the cashier client to the version the update service wants: the update
// check, the offer on the update screen, the handoff update and the first installation, and the
// progress they show.
#include <cmath>

#include "app/flow/start_flow.h"
#include "app/state/launcher_notifier.h"
#include "app/utils/async_guard.h"
#include "app/utils/error_presenter.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

QString offeredVersion(const LauncherState& state) {
  return state.availableUpdate() ? state.availableUpdate()->version : QStringLiteral("null");
}

QString errorText(const LauncherState& state) {
  return state.lastError() ? state.lastError()->displayMessage() : QStringLiteral("null");
}

}  // namespace

// Ends in a launch, an exit or one of the two update paths. Only the retry answer goes round the
// loop again, with a fresh check.
QCoro::Task<> StartFlow::_checkUpdateAndLaunch() {
  for (;;) {
    Log::i(QStringLiteral("检查主程序更新"));
    _setStatus(QStringLiteral("正在检查Pellamy更新"), LaunchStep::checkUpdate, QStringLiteral("连不上会自动提示，不用一直等"));
    co_await _ensureUiPainted();
    co_await _notifier.checkUpdate();

    // A copy, because update below is a reference into it and is still read after this state has
    // been logged and judged.
    const LauncherState state = _notifier.state();
    Log::i(QStringLiteral("检查结果 新版本=") + offeredVersion(state) + QStringLiteral(" 错误=") + errorText(state));
    // The error is looked at before the offer, so a failed check leads to the error screen even if
    // the state still carries an offer.
    if (!state.lastError()) {
      if (const std::optional<VersionInfo>& update = state.availableUpdate()) {
        Log::i(QStringLiteral("有更新，切到更新页 ") + update->version);
        if (_updateMode) {
          co_await _downloadHandoffUpdate(*update);
        } else {
          co_await _showUpdateAndLaunch(*update);
        }
        co_return;
      }
      Log::i(QStringLiteral("无更新，直接启动"));
      co_await _launchFlow();
      co_return;
    }

    const bool blocked = state.offlineBlocked();
    const bool installed = state.installedAppVersion().has_value();
    const SplashError record =
        ErrorPresenter::checkFailed(state.lastError(), blocked, state.installedAppVersion(), state.requiredMinVersion());
    // Skip and emergency launch exclude each other. Blocked with a version installed gives canSkip
    // false and canEmergencyLaunch true; blocked with nothing installed gives false for both,
    // which leaves exit and, if the error is retryable, retry.
    ErrorPrompt prompt{.record = record, .choices = {.canRetry = state.lastError()->retryable, .canSkip = !blocked, .canEmergencyLaunch = blocked && installed}};
    const ErrorAction action = co_await _showError(std::move(prompt));
    switch (action) {
      case ErrorAction::retry:
        continue;
      case ErrorAction::emergencyLaunch:
        _notifier.allowEmergencyLaunch();
        co_await _launchFlow();
        co_return;
      case ErrorAction::skip:
        co_await _launchFlow();
        co_return;
      default:
        co_await _exitApp(1);
        co_return;
    }
  }
}

// Shows the offer and sleeps until _resolveUpdate sets the answer. The download runs beside it,
// started by chooseUpdate, and does not wake it.
QCoro::Task<> StartFlow::_showUpdateAndLaunch(VersionInfo update) {
  co_await _setWindowSize(kUpdateSize);
  _targetVersion = update.version;
  // Shared, because _resolveUpdate empties _updateAnswer before it sets the answer; this copy
  // keeps the object alive for the reads after the wait.
  const auto answer = std::make_shared<Answer<bool>>();
  _updateAnswer = answer;
  _offer = UpdateOfferScreen{.update = update};
  _view.showUpdateOffer(*_offer);

  co_await answer->done.wait();
  if (answer->stopped) throw FlowStopped();
  co_await _setWindowSize(kNormalSize);
  // value is what _resolveUpdate was given as launch. With forceUpdate false both answers start
  // the client; with forceUpdate true only a true answer does.
  if (answer->value || !update.forceUpdate) {
    co_await _launchFlow();
  } else {
    // A forced update declined: nothing may start, and the user chose so.
    co_await _exitApp(0);
  }
}

void StartFlow::chooseUpdate() {
  if (!_offer || _offer->working) return;
  // Set before the work starts, so a second click returns at the check above and _resolveUpdate
  // already holds back.
  _offer->working = true;
  _view.showUpdateOffer(*_offer);
  runGuarded(_runChosenUpdate());
}

QCoro::Task<> StartFlow::_runChosenUpdate() {
  co_await _notifier.downloadAndInstall();
  // The offer may have been emptied during the wait, and the lines below dereference it. Clearing
  // working lets chooseUpdate and _resolveUpdate act again; the answer itself still comes from
  // _resolveUpdate.
  if (!_offer) co_return;
  _offer->working = false;
  _view.showUpdateOffer(*_offer);
}

void StartFlow::_resolveUpdate(bool launch) {
  // Once an update is chosen nothing starts before its installation has ended: the running
  // client would hold the very files being replaced.
  if (_offer && _offer->working) {
    Log::i(QStringLiteral("更新进行中，忽略更新页的操作"));
    return;
  }
  // Taking the pointer out lets the answer be given once: a second call finds null and returns.
  const std::shared_ptr<Answer<bool>> answer = std::exchange(_updateAnswer, nullptr);
  if (!answer) return;
  _offer.reset();
  _view.showSplash(_splash);
  // Written before done is set, as the waiting flow reads value once it wakes.
  answer->value = launch;
  answer->done.set();
}

QCoro::Task<> StartFlow::_downloadHandoffUpdate(VersionInfo update) {
  for (;;) {
    _targetVersion = update.version;
    _setStatus(QStringLiteral("正在下载 ") + update.version, LaunchStep::install,
               QStringLiteral("装好之后会自动重新打开收银端，请不要关机"));
    co_await _ensureUiPainted();
    co_await _notifier.downloadAndInstall();

    const LauncherState& state = _notifier.state();
    // No error is not enough: the installed version must also be the one just offered. If an older
    // one is still installed, the error screen comes up with lastError empty.
    if (!state.lastError() && state.installedAppVersion() == update.versionKey()) {
      co_await _launchFlow();
      co_return;
    }
    // The screen says the installed version still works; the answer that starts it is offered.
    const SplashError record = ErrorPresenter::installFailed(state.lastError(), state.installedAppVersion());
    ErrorPrompt prompt{.record = record, .choices = {.canRetry = true, .canSkip = state.installedAppVersion().has_value()}};
    const ErrorAction action = co_await _showError(std::move(prompt));
    if (action == ErrorAction::retry) continue;
    if (action == ErrorAction::skip) {
      co_await _launchFlow();
      co_return;
    }
    co_await _exitApp(1);
    co_return;
  }
}

// A retry here starts from the check again, so it can pick up another version, while the handoff
// update repeats the download it was given. A failed check, a missing package and a failed
// installation fill the same record and share one error screen.
QCoro::Task<> StartFlow::_downloadAndInstallFirstTime() {
  for (;;) {
    Log::i(QStringLiteral("首次安装：获取最新版本"));
    _setStatus(QStringLiteral("正在获取最新版本"), LaunchStep::checkUpdate, QStringLiteral("这台电脑第一次用，需要先下载安装包"),
               true);
    co_await _ensureUiPainted();
    co_await _notifier.checkUpdate();

    const LauncherState checked = _notifier.state();
    Log::i(QStringLiteral("首次安装取到版本=") + offeredVersion(checked) + QStringLiteral(" 错误=") + errorText(checked));
    SplashError record;
    if (checked.lastError()) {
      // A failed check says nothing about an offer an earlier check made.
      record = ErrorPresenter::checkFailed(checked.lastError(), false, std::nullopt);
    } else if (!checked.availableUpdate()) {
      record = ErrorPresenter::noPackageForFirstInstall();
    } else {
      const VersionInfo update = *checked.availableUpdate();
      Log::i(QStringLiteral("首次安装：开始下载安装 ") + update.version);
      _targetVersion = update.version;
      _setStatus(QStringLiteral("正在下载 ") + update.version, LaunchStep::install,
                 QStringLiteral("装好之后会自动启动，中途请不要关机"), true);
      co_await _ensureUiPainted();
      co_await _notifier.downloadAndInstall();

      const LauncherState& installed = _notifier.state();
      if (!installed.lastError() && installed.installedAppVersion()) {
        Log::i(QStringLiteral("首次安装完成，去启动"));
        co_await _launchFlow();
        co_return;
      }
      record = ErrorPresenter::installFailed(installed.lastError(), std::nullopt);
    }

    // The default choices hold: retry and exit, with no skip, as a first installation has no
    // earlier version to go on with.
    ErrorPrompt prompt{.record = record};

    const ErrorAction action = co_await _showError(std::move(prompt));
    if (action == ErrorAction::retry) continue;
    co_await _exitApp(1);
    co_return;
  }
}

void StartFlow::_onProgress(const DownloadProgress& progress) {
  // A late progress report must not change the screen while an error waits for its answer.
  if (_splash.error) return;
  if (progress.status != _lastProgressStatus) {
    _lastProgressStatus = progress.status;
    // Minus one marks that nothing was shown for this status yet, so its first report passes the
    // filter below even at 0.
    _lastProgressValue = -1;
  }
  switch (progress.status) {
    case DownloadStatus::downloading:
    case DownloadStatus::installing: {
      // Compared with the last value shown, not the last received, so small steps add up: after
      // 0.500, a report of 0.506 is dropped and 0.512 is drawn.
      if (_lastProgressValue >= 0 && std::abs(progress.progress - _lastProgressValue) < 0.01) return;
      _lastProgressValue = progress.progress;
      const bool download = progress.status == DownloadStatus::downloading;
      _splash.progress = progress;
      _splash.status = _transferMessage(download);
      _splash.sub = download ? QStringLiteral("装好之后会自动启动，中途请不要关机") : QStringLiteral("正在解压安装，别关机");
      break;
    }
    case DownloadStatus::completed:
      _splash.progress = progress;
      _splash.status = QStringLiteral("安装完成");
      _splash.sub.reset();
      break;
    default:
      // Other statuses take the bar away once; with no bar there is nothing to redraw.
      if (!_splash.progress) return;
      _splash.progress.reset();
  }
  // The update screen follows the progress itself; the splash underneath keeps up quietly.
  if (!_offer) _view.showSplash(_splash);
}

QString StartFlow::_transferMessage(bool download) const {
  if (_splash.step == LaunchStep::selfUpdate) {
    return download ? QStringLiteral("正在下载启动器更新") : QStringLiteral("正在安装启动器更新");
  }
  if (!_targetVersion) return download ? QStringLiteral("正在下载安装包") : QStringLiteral("正在安装");
  return (download ? QStringLiteral("正在下载 ") : QStringLiteral("正在安装 ")) + *_targetVersion;
}

}  // namespace launcher
