// The start sequence, the launch phase, error choices and window sizing; the update and
// installation phases are in auto_launch_page_updates.cpp.
#include "app/pages/auto_launch_page.h"

#include <QVBoxLayout>

#include "app/pages/launcher_notifier.h"
#include "app/pages/next_paint.h"
#include "app/pages/splash_page.h"
#include "app/pages/update_page.h"
#include "app/platform/stack_trace.h"
#include "app/utils/async_guard.h"
#include "app/utils/error_presenter.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

// A repaint that never comes (a minimised or covered window) must not stall the start.
constexpr std::chrono::milliseconds kPaintCap{1000};

}  // namespace

AutoLaunchPage::AutoLaunchPage(LauncherNotifier& notifier, AppEnvironment environment, bool updateMode,
                               QWidget* parent)
    : QWidget(parent),
      _notifier(notifier),
      _environment(std::move(environment)),
      _updateMode(updateMode),
      _diagnostics(_environment.systemTools()) {
  setObjectName(QStringLiteral("autoLaunchPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _splash = new SplashPage(*_environment.window, _diagnostics, this);
  layout->addWidget(_splash);

  watchField(_notifier, this, &LauncherState::downloadProgress,
             [this](const DownloadProgress& progress) { _onProgress(progress); });
  watchField(_notifier, this, &LauncherState::installedAppVersion, [this](const auto&) { _render(); });
  watchField(_notifier, this, &LauncherState::selfUpdateFailedVersion, [this](const auto&) { _render(); });
  _render();
}

void AutoLaunchPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_shown) return;
  _shown = true;
  // Only once shown does the page sit in the window whose frames count.
  runGuarded([](AutoLaunchPage* page) -> QCoro::Task<> {
    QPointer<AutoLaunchPage> self(page);
    co_await nextPaint(page, std::nullopt);
    if (self) runGuarded(self->_autoStart());
  }(this));
}

AutoLaunchPage::~AutoLaunchPage() {
  // A flow waiting for an answer hears "exit", finds the page gone and stops quietly.
  if (_errorAnswer) {
    _errorAnswer->value = ErrorAction::exit;
    _errorAnswer->done.set();
  }
  if (_updateAnswer) _updateAnswer->done.set();
}

void AutoLaunchPage::_render() {
  if (_pendingUpdate) {
    if (!_updatePage) {
      UpdatePageInputs inputs;
      inputs.update = *_pendingUpdate;
      inputs.currentVersion = _notifier.state().installedAppVersion();
      inputs.onUpdate = [this] { runGuarded(_notifier.downloadAndInstall()); };
      inputs.onLaunch = [this] { _resolveUpdate(true); };
      if (_pendingUpdate->forceUpdate) {
        inputs.onExit = [this] { _resolveUpdate(false); };
      } else {
        inputs.onLater = [this] { _resolveUpdate(false); };
      }
      inputs.onClose = [this] { runGuarded(_exitApp(0)); };
      _updatePage = new UpdatePage(_notifier, *_environment.window, std::move(inputs), this);
      layout()->addWidget(_updatePage);
      _splash->hide();
      _updatePage->show();
    }
    return;
  }
  if (_updatePage) {
    // Its own button may be what brought us here.
    _updatePage->hide();
    _updatePage->deleteLater();
    _updatePage = nullptr;
    _splash->show();
  }

  SplashPageInputs inputs;
  inputs.step = _step;
  inputs.status = _status;
  inputs.sub = _sub;
  inputs.firstInstall = _firstInstall;
  inputs.progress = _progress;
  inputs.error = _error;
  inputs.appVersion = _notifier.state().installedAppVersion();
  inputs.selfUpdateFailedVersion = _notifier.state().selfUpdateFailedVersion();
  if (_error) {
    if (_canRetry) inputs.onRetry = [this] { _resolveError(ErrorAction::retry); };
    if (_canSkip) inputs.onSkip = [this] { _resolveError(ErrorAction::skip); };
    inputs.onExit = [this] { _resolveError(ErrorAction::exit); };
    if (_canForceRestart) inputs.onForceRestart = [this] { _resolveError(ErrorAction::forceRestart); };
    if (_canEmergencyLaunch) inputs.onEmergencyLaunch = [this] { _resolveError(ErrorAction::emergencyLaunch); };
    if (_canRollBack) inputs.onRollBack = [this] { _resolveError(ErrorAction::rollBack); };
  }
  inputs.onClose = [this] { runGuarded(_exitApp(0)); };
  _splash->setInputs(std::move(inputs));
}

void AutoLaunchPage::_setStatus(const QString& status, LaunchStep step, std::optional<QString> sub,
                                std::optional<bool> firstInstall) {
  _step = step;
  _status = status;
  _sub = std::move(sub);
  if (firstInstall) _firstInstall = *firstInstall;
  _error.reset();
  _render();
}

QCoro::Task<> AutoLaunchPage::_ensureUiPainted() {
  if (!isVisible()) co_return;  // nothing will be painted
  co_await nextPaint(this, kPaintCap);
}

QCoro::Task<> AutoLaunchPage::_autoStart() {
  QPointer<AutoLaunchPage> self(this);
  for (;;) {
    if (_flowRunning) co_return;
    _flowRunning = true;
    const std::exception_ptr failure = (co_await outcomeOf(_runStartupFlow())).failure;
    if (!self) co_return;
    _flowRunning = false;
    if (!failure) co_return;

    Log::e(QStringLiteral("启动流程异常"), failure, currentStackTrace());
    const bool installed = _notifier.state().installedAppVersion().has_value();
    const ErrorAction action = co_await _showError(installed, ErrorPresenter::startupCrashed(failure), true);
    if (!self) co_return;
    _flowRunning = false;
    if (action == ErrorAction::retry) continue;
    if (action == ErrorAction::skip) {
      co_await _launchFlow();
    } else {
      co_await _exitApp(1);
    }
    co_return;
  }
}

QCoro::Task<> AutoLaunchPage::_runStartupFlow() {
  QPointer<AutoLaunchPage> self(this);
  Log::i(QStringLiteral("等待初始化完成"));
  co_await _notifier.initialized();
  if (!self) co_return;

  if (!_updateMode) {
    _setStatus(QStringLiteral("正在检查启动器更新"), LaunchStep::selfUpdate, std::nullopt,
               !_notifier.state().installedAppVersion().has_value());
    co_await _ensureUiPainted();
    if (!self) co_return;
    const bool handedOver = co_await _notifier.applyLauncherSelfUpdate();
    if (!self) co_return;
    if (handedOver) {
      Log::i(QStringLiteral("启动器自更新已就绪，退出让脚本接手"));
      _setStatus(QStringLiteral("启动器更新完成，正在重启"), LaunchStep::selfUpdate,
                 QStringLiteral("重启之后会自动继续，不需要再点"));
      co_await _ensureUiPainted();
      if (!self) co_return;
      co_await _exitApp(0);
      co_return;
    }
  }
  if (!self) co_return;

  const std::optional<QString> installed = _notifier.state().installedAppVersion();
  Log::i(QStringLiteral("开始启动流程 已装版本=") + installed.value_or(QStringLiteral("null")));
  if (!installed) {
    Log::i(QStringLiteral("走首次安装流程"));
    co_await _downloadAndInstallFirstTime();
  } else {
    co_await _checkUpdateAndLaunch();
  }
}

QCoro::Task<> AutoLaunchPage::_launchFlow() {
  QPointer<AutoLaunchPage> self(this);
  while (self) {
    _setStatus(QStringLiteral("正在启动Pellamy"), LaunchStep::launch, QStringLiteral("窗口出来之后这个页面会自动关掉"));
    co_await _ensureUiPainted();
    if (!self) co_return;

    const std::exception_ptr failure = (co_await outcomeOf(_notifier.launchApp())).failure;
    if (!failure) {
      co_await _finishLaunched(QStringLiteral("主程序已就绪，启动器退出"));
      co_return;
    }

    const QString failureText = describeException(failure);
    Log::e(QStringLiteral("拉起主程序失败"), failureText);
    if (!self) co_return;
    const std::optional<QString> message = _notifier.state().errorMessage();
    const bool running = message == LauncherNotifier::kAlreadyRunningText;
    const bool generic = message == LauncherNotifier::kLaunchFailedText;
    // A version that crashes or never signals may be the new one on probation.
    const std::optional<QString> previous = generic ? _notifier.rollBackTarget() : std::nullopt;
    const SplashError record =
        ErrorPresenter::launchFailed(message, generic ? std::optional(failureText) : std::nullopt, previous);
    const ErrorAction action =
        co_await _showError(false, record, !running, false, running, true, previous.has_value());
    if (!self) co_return;

    if (action == ErrorAction::rollBack && previous) {
      const bool goOn = co_await _rollBack(*previous);
      if (!self) co_return;
      if (goOn) continue;
      co_await _exitApp(1);
      co_return;
    }

    if (action == ErrorAction::forceRestart) {
      _setStatus(QStringLiteral("正在结束残留的Pellamy进程"), LaunchStep::launch, QStringLiteral("结束之后会自动重新打开"));
      co_await _ensureUiPainted();
      if (!self) co_return;
      const std::exception_ptr restartFailure = (co_await outcomeOf(_notifier.forceRestartApp())).failure;
      if (!restartFailure) {
        co_await _finishLaunched(QStringLiteral("结束残留进程后启动成功，启动器退出"));
        co_return;
      }
      Log::e(QStringLiteral("结束残留进程后仍然启动失败"), describeException(restartFailure));
      continue;
    }
    if (action == ErrorAction::retry) continue;
    co_await _exitApp(1);
    co_return;
  }
}

QCoro::Task<bool> AutoLaunchPage::_rollBack(QString previous) {
  QPointer<AutoLaunchPage> self(this);
  _setStatus(QStringLiteral("正在回到上一个版本"), LaunchStep::launch,
             QStringLiteral("换回 ") + previous + QStringLiteral("，数据会一起带过去，完成后自动打开"));
  co_await _ensureUiPainted();
  if (!self) co_return false;
  const std::exception_ptr failure = (co_await outcomeOf(_notifier.rollBackToPrevious())).failure;
  if (!self) co_return false;
  if (!failure) co_return true;
  const QString failureText = describeException(failure);
  Log::e(QStringLiteral("回到上一个版本失败"), failureText);
  const ErrorAction action = co_await _showError(false, ErrorPresenter::rollBackFailed(failureText), true);
  co_return action == ErrorAction::retry;
}

QCoro::Task<> AutoLaunchPage::_finishLaunched(QString logLine) {
  QPointer<AutoLaunchPage> self(this);
  Log::i(logLine);
  // Awaited: the report goes out before the process ends.
  co_await _notifier.reportStartup(true);
  if (self) co_await _exitApp(0);
}

LauncherStage AutoLaunchPage::_stageOnScreen() const {
  switch (_step) {
    case LaunchStep::selfUpdate:
      return LauncherStage::selfUpdate;
    case LaunchStep::checkUpdate:
      return LauncherStage::checkUpdate;
    case LaunchStep::install:
      return _progress && _progress->status == DownloadStatus::installing ? LauncherStage::install
                                                                          : LauncherStage::download;
    case LaunchStep::launch:
      return LauncherStage::launch;
  }
  return LauncherStage::launch;
}

QCoro::Task<ErrorAction> AutoLaunchPage::_showError(bool canSkip, SplashError error, bool canRetry,
                                                    bool canEmergencyLaunch, bool canForceRestart,
                                                    bool telemetry, bool canRollBack) {
  if (telemetry) runGuarded(_notifier.reportStartup(false, _stageOnScreen(), error.title));
  const auto answer = std::make_shared<Answer<ErrorAction>>();
  _errorAnswer = answer;
  _error = std::move(error);
  _canSkip = canSkip;
  _canRetry = canRetry;
  _canForceRestart = canForceRestart;
  _canEmergencyLaunch = canEmergencyLaunch;
  _canRollBack = canRollBack;
  _progress.reset();
  _render();
  co_await answer->done.wait();
  co_return answer->value;
}

void AutoLaunchPage::_resolveError(ErrorAction action) {
  const std::shared_ptr<Answer<ErrorAction>> answer = std::exchange(_errorAnswer, nullptr);
  _error.reset();
  _canSkip = false;
  _canRetry = true;
  _canForceRestart = false;
  _canEmergencyLaunch = false;
  _canRollBack = false;
  _render();
  if (!answer) return;
  answer->value = action;
  answer->done.set();
}

QCoro::Task<> AutoLaunchPage::_exitApp(int code) {
  // One way out: a second press while the window closes changes nothing.
  if (_exiting) co_return;
  _exiting = true;
  co_await closeWindowAndExit(_environment, code);
}

QSize AutoLaunchPage::_fitToScreen(QSize requested, QSize physicalDisplay, qreal devicePixelRatio) {
  if (devicePixelRatio <= 0) return requested;
  // Nine tenths as 9 / (10 * ratio): exact for the usual sizes and ratios, where 0.9 is not.
  const auto limit = [devicePixelRatio](int physical) { return int(physical * 9.0 / (10.0 * devicePixelRatio)); };
  return QSize(std::min(requested.width(), limit(physicalDisplay.width())),
               std::min(requested.height(), limit(physicalDisplay.height())));
}

QSize AutoLaunchPage::_fitToScreen(QSize requested) {
  try {
    const std::optional<WindowControl::Display> display = _environment.window->display();
    if (!display) return requested;
    return _fitToScreen(requested, display->physicalSize, display->devicePixelRatio);
  } catch (...) {
    Log::w(QStringLiteral("读取屏幕尺寸失败，按原尺寸设置窗口: ") + describeException(std::current_exception()));
    return requested;
  }
}

QCoro::Task<> AutoLaunchPage::_setWindowSize(QSize size) {
  WindowControl& window = *_environment.window;
  const QSize fitted = _fitToScreen(size);
  co_await window.setSize(fitted);
  co_await window.center();
}

}  // namespace launcher
