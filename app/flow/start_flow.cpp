// The start sequence, the launch phase, error choices and window sizing; the update and
// installation phases are in start_flow_updates.cpp.
#include "app/flow/start_flow.h"

#include <QCoroSignal>

#include "app/platform/stack_trace.h"
#include "app/state/launcher_notifier.h"
#include "app/utils/async_guard.h"
#include "app/utils/error_presenter.h"
#include "app/utils/launcher_log.h"

namespace launcher {

StartFlow::StartFlow(LauncherNotifier& notifier, AppEnvironment environment, StartView& view, bool updateMode)
    : _notifier(notifier), _environment(std::move(environment)), _view(view), _updateMode(updateMode) {
  watchField(_notifier, this, &LauncherState::downloadProgress,
             [this](const DownloadProgress& progress) { _onProgress(progress); });
  // Only the two working stages are remembered, so once a failure has moved the state on,
  // _stageOnScreen can still tell a failed download from a failed installation.
  watchField(_notifier, this, &LauncherState::stage, [this](UpdateStage stage) {
    if (stage == UpdateStage::downloading || stage == UpdateStage::installing) _lastWorkStage = stage;
  });
}

// Wakes a run that is waiting for an answer. stopped is set before done, because the run reads it
// when it wakes; the run holds its own shared_ptr to the answer, which therefore outlives the
// flow.
StartFlow::~StartFlow() {
  if (const std::shared_ptr<Answer<ErrorAction>> answer = std::exchange(_errorAnswer, nullptr)) {
    answer->stopped = true;
    answer->done.set();
  }
  if (const std::shared_ptr<Answer<bool>> answer = std::exchange(_updateAnswer, nullptr)) {
    answer->stopped = true;
    answer->done.set();
  }
}

namespace {

// Rethrowing is the way to see the type behind an exception_ptr. The pointer must not be null, so
// callers check that first.
bool stoppedBy(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FlowStopped&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void StartFlow::start() {
  // Overlaps the initialisation and the self-update's set-up with the connection's handshake.
  _notifier.preconnect();
  runGuarded(_autoStart());
}

void StartFlow::close() { runGuarded(_exitApp(0)); }

// Changes the running screen and clears an earlier error. Without firstInstall the value set
// before stays, so later steps can leave it out.
void StartFlow::_setStatus(const QString& status, LaunchStep step, std::optional<QString> sub,
                           std::optional<bool> firstInstall) {
  _splash.step = step;
  _splash.status = status;
  _splash.sub = std::move(sub);
  if (firstInstall) _splash.firstInstall = *firstInstall;
  _splash.error.reset();
  _view.showSplash(_splash);
}

QCoro::Task<> StartFlow::_ensureUiPainted() { co_await _view.painted(); }

// Runs the startup flow and turns a failure that escapes it into an error screen. Retry goes round
// the loop, skip goes straight to the launch, and any other answer ends with code 1.
QCoro::Task<> StartFlow::_autoStart() {
  for (;;) {
    if (_flowRunning) co_return;
    _flowRunning = true;
    // The failure is taken as a value because C++ allows no co_await inside a catch block, and the
    // error screen has to be awaited.
    const std::exception_ptr failure = (co_await outcomeOf(_runStartupFlow())).failure;
    if (!failure) {
      _flowRunning = false;
      co_return;
    }
    if (stoppedBy(failure)) co_return;  // the flow is gone
    // Cleared before the error screen, as a retry would otherwise stop at the check at the top of
    // the loop.
    _flowRunning = false;

    Log::e(QStringLiteral("启动流程异常"), failure, currentStackTrace());
    const bool installed = _notifier.state().installedAppVersion().has_value();
    // Skipping is offered only when there is an installed version to launch.
    ErrorPrompt prompt{.record = ErrorPresenter::startupCrashed(failure), .choices = {.canRetry = true, .canSkip = installed}};
    ErrorAction action = ErrorAction::exit;
    try {
      action = co_await _showError(std::move(prompt));
    } catch (const FlowStopped&) {
      co_return;  // the flow is gone
    }
    if (action == ErrorAction::retry) continue;
    if (action == ErrorAction::skip) {
      const std::exception_ptr launchFailure = (co_await outcomeOf(_launchFlow())).failure;
      // A stopped flow ends quietly; any other failure goes on to runGuarded in start().
      if (launchFailure && !stoppedBy(launchFailure)) std::rethrow_exception(launchFailure);
    } else {
      co_await _exitApp(1);
    }
    co_return;
  }
}

// Order matters: the installed version is read only after initialisation, and the launcher's own
// update comes before the client's. In update mode the self-update is skipped.
QCoro::Task<> StartFlow::_runStartupFlow() {
  Log::i(QStringLiteral("等待初始化完成"));
  co_await _notifier.initialized();

  if (!_updateMode) {
    _setStatus(QStringLiteral("正在检查启动器更新"), LaunchStep::selfUpdate, std::nullopt,
               !_notifier.state().installedAppVersion().has_value());
    co_await _ensureUiPainted();
    const bool handedOver = co_await _notifier.applyLauncherSelfUpdate();
    if (handedOver) {
      Log::i(QStringLiteral("启动器自更新已就绪，退出让脚本接手"));
      _setStatus(QStringLiteral("启动器更新完成，正在重启"), LaunchStep::selfUpdate,
                 QStringLiteral("重启之后会自动继续，不需要再点"));
      co_await _ensureUiPainted();
      co_await _exitApp(0);
      co_return;
    }
  }

  const std::optional<QString> installed = _notifier.state().installedAppVersion();
  Log::i(QStringLiteral("开始启动流程 已装版本=") + installed.value_or(QStringLiteral("null")));
  if (!installed) {
    Log::i(QStringLiteral("走首次安装流程"));
    co_await _downloadAndInstallFirstTime();
  } else {
    co_await _checkUpdateAndLaunch();
  }
}

// Loops until the client is up or the user gives up. Each round launches what is installed now, so
// a finished rollback or a failed forced restart just goes round again.
QCoro::Task<> StartFlow::_launchFlow() {
  for (;;) {
    _setStatus(QStringLiteral("正在启动Pellamy"), LaunchStep::launch, QStringLiteral("窗口出来之后这个页面会自动关掉"));
    co_await _ensureUiPainted();

    const std::exception_ptr failure = (co_await outcomeOf(_notifier.launchApp())).failure;
    if (!failure) {
      co_await _finishLaunched(QStringLiteral("主程序已就绪，启动器退出"));
      co_return;
    }

    const QString failureText = describeException(failure);
    Log::e(QStringLiteral("拉起主程序失败"), failureText);
    const std::optional<QString> message = _notifier.state().errorMessage();
    // The message text tells the kinds of failure apart, so it has to equal the notifier's
    // constants. An already running client gets a forced restart instead of a retry; only the
    // generic failure can offer a rollback.
    const bool running = message == LauncherNotifier::kAlreadyRunningText;
    const bool generic = message == LauncherNotifier::kLaunchFailedText;
    const bool notInstalled = message == LauncherNotifier::kNotInstalledText;
    // A version that crashes or never signals may be the new one on probation.
    const std::optional<QString> previous = generic ? _notifier.rollBackTarget() : std::nullopt;
    const SplashError record =
        ErrorPresenter::launchFailed(message, generic ? std::optional(failureText) : std::nullopt, previous);
    ErrorPrompt prompt{.record = record, .choices = {.canRetry = !running, .canForceRestart = running, .canRollBack = previous.has_value()}};
    const ErrorAction action = co_await _showError(std::move(prompt));

    if (action == ErrorAction::rollBack && previous) {
      const bool goOn = co_await _rollBack(*previous);
      if (goOn) continue;
      co_await _exitApp(1);
      co_return;
    }

    if (action == ErrorAction::forceRestart) {
      _setStatus(QStringLiteral("正在结束残留的Pellamy进程"), LaunchStep::launch, QStringLiteral("结束之后会自动重新打开"));
      co_await _ensureUiPainted();
      // Success here counts as a finished launch. A failure is only logged, and the next round's
      // plain launch shows the error screen if it fails too.
      const std::exception_ptr restartFailure = (co_await outcomeOf(_notifier.forceRestartApp())).failure;
      if (!restartFailure) {
        co_await _finishLaunched(QStringLiteral("结束残留进程后启动成功，启动器退出"));
        co_return;
      }
      Log::e(QStringLiteral("结束残留进程后仍然启动失败"), describeException(restartFailure));
      continue;
    }
    if (action == ErrorAction::retry && notInstalled) {
      // The screen promises a new download and installation, so that is what a retry runs.
      co_await _downloadAndInstallFirstTime();
      co_return;
    }
    if (action == ErrorAction::retry) continue;
    co_await _exitApp(1);
    co_return;
  }
}

QCoro::Task<bool> StartFlow::_rollBack(QString previous) {
  _setStatus(QStringLiteral("正在回到上一个版本"), LaunchStep::launch,
             QStringLiteral("换回 ") + previous + QStringLiteral("，数据会一起带过去，完成后自动打开"));
  co_await _ensureUiPainted();
  const std::exception_ptr failure = (co_await outcomeOf(_notifier.rollBackToPrevious())).failure;
  if (!failure) co_return true;
  const QString failureText = describeException(failure);
  Log::e(QStringLiteral("回到上一个版本失败"), failureText);
  ErrorPrompt prompt{.record = ErrorPresenter::rollBackFailed(failureText)};
  const ErrorAction action = co_await _showError(std::move(prompt));
  // Retry does not repeat the rollback: true sends _launchFlow round to launch again, and a
  // failure there can offer the rollback anew.
  co_return action == ErrorAction::retry;
}

QCoro::Task<> StartFlow::_finishLaunched(QString logLine) {
  Log::i(logLine);
  // Awaited: the report goes out before the process ends.
  co_await _notifier.reportStartup(true);
  co_await _exitApp(0);
}

LauncherStage StartFlow::_stageOnScreen() const {
  switch (_splash.step) {
    case LaunchStep::selfUpdate:
      return LauncherStage::selfUpdate;
    case LaunchStep::checkUpdate:
      return LauncherStage::checkUpdate;
    case LaunchStep::install:
      // The failed record has already replaced the progress; the work's last stage has not.
      return _lastWorkStage == UpdateStage::installing ? LauncherStage::install : LauncherStage::download;
    case LaunchStep::launch:
      return LauncherStage::launch;
  }
  return LauncherStage::launch;
}

QCoro::Task<ErrorAction> StartFlow::_showError(ErrorPrompt prompt) {
  // Comes first because the record is moved into the splash below, and the title with it. It is
  // not awaited, so the screen does not wait for the report.
  if (prompt.telemetry) runGuarded(_sendFailureReport(_stageOnScreen(), prompt.record.title));
  const auto answer = std::make_shared<Answer<ErrorAction>>();
  _errorAnswer = answer;
  _splash.error = std::move(prompt.record);
  _splash.choices = prompt.choices;
  _splash.progress.reset();
  _view.showSplash(_splash);
  co_await answer->done.wait();
  // A stopped run may touch only its own answer here, as the flow's members can be gone by now.
  if (answer->stopped) throw FlowStopped();
  co_return answer->value;
}

void StartFlow::_resolveError(ErrorAction action) {
  // Taking the answer out makes a second press find nothing and return.
  const std::shared_ptr<Answer<ErrorAction>> answer = std::exchange(_errorAnswer, nullptr);
  if (!answer) return;
  // Back to the running look at once, showing the last status until the flow sets a new one.
  _splash.error.reset();
  _splash.choices = {};
  _view.showSplash(_splash);
  // The value goes in before done, since the waiting run reads it once woken.
  answer->value = action;
  answer->done.set();
}

QCoro::Task<> StartFlow::_sendFailureReport(LauncherStage stage, QString title) {
  // A QCoro task runs at once up to its first wait, so the count is up before _showError goes on,
  // and an immediate exit sees it.
  ++_reportsInFlight;
  co_await _notifier.reportStartup(false, stage, std::move(title));
  // With two reports out, only the second to finish emits the signal.
  if (--_reportsInFlight == 0) emit _reportsSent();
}

QCoro::Task<> StartFlow::_exitApp(int code) {
  // One way out: a second press while the window closes changes nothing.
  if (_exiting) co_return;
  _exiting = true;
  // An answer given at once must not cut the failure report off; the report's own time-out
  // bounds the wait.
  if (_reportsInFlight > 0) co_await qCoro(this, &StartFlow::_reportsSent);
  co_await _view.exit(code);
}

// Fits each dimension into its share of the display, rounding the limit down. On 1280x720 at ratio
// 1.5 the limits are 768 and 432, so a request for 720x560 becomes 720x432.
QSize StartFlow::_fitToScreen(QSize requested, QSize physicalDisplay, qreal devicePixelRatio) {
  // A zero ratio would divide by zero below, so the request stands unchanged.
  if (devicePixelRatio <= 0) return requested;
  // Nine tenths as 9 / (10 * ratio): exact for the usual sizes and ratios, where 0.9 is not.
  const auto limit = [devicePixelRatio](int physical) { return int(physical * 9.0 / (10.0 * devicePixelRatio)); };
  return QSize(std::min(requested.width(), limit(physicalDisplay.width())),
               std::min(requested.height(), limit(physicalDisplay.height())));
}

QSize StartFlow::_fitToScreen(QSize requested) {
  try {
    const std::optional<WindowControl::Display> display = _environment.window->display();
    if (!display) return requested;
    return _fitToScreen(requested, display->physicalSize, display->devicePixelRatio);
  } catch (...) {
    Log::w(QStringLiteral("读取屏幕尺寸失败，按原尺寸设置窗口: ") + describeException(std::current_exception()));
    return requested;
  }
}

QCoro::Task<> StartFlow::_setWindowSize(QSize size) {
  WindowControl& window = *_environment.window;
  const QSize fitted = _fitToScreen(size);
  // Size before position: centring first would leave the window off centre once its size changed.
  co_await window.setSize(fitted);
  co_await window.center();
}

}  // namespace launcher
