/*
 * Draws what StartFlow asks for on one of two child screens and hands button presses back to the
 * flow as answers. The flow calls showSplash() or showUpdateOffer(); the page keeps the latest
 * SplashScreen and rebuilds the full splash inputs from it and from the notifier's state. Changes
 * to the two watched version fields redraw the splash in the same way. The flow is created in the
 * constructor but starts only after the first show and paint.
 */
#include "app/pages/auto_launch_page.h"

#include <QVBoxLayout>

#include "app/pages/next_paint.h"
#include "app/pages/splash_page.h"
#include "app/pages/update_page.h"
#include "app/state/launcher_notifier.h"
#include "app/utils/async_guard.h"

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
      _diagnostics(_environment.systemTools()) {
  setObjectName(QStringLiteral("autoLaunchPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _splash = new SplashPage(*_environment.window, _diagnostics, this);
  layout->addWidget(_splash);
  // Must exist before the first _renderSplash() below, which dereferences _flow to build the
  // button handlers.
  _flow = std::make_unique<StartFlow>(_notifier, _environment, *this, updateMode);

  watchField(_notifier, this, &LauncherState::installedAppVersion, [this](const auto&) { _renderSplash(); });
  watchField(_notifier, this, &LauncherState::selfUpdateFailedVersion, [this](const auto&) { _renderSplash(); });
  _renderSplash();
}

AutoLaunchPage::~AutoLaunchPage() = default;

bool AutoLaunchPage::showsUpdateScreen() const { return _updatePage != nullptr; }

void AutoLaunchPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown again after being hidden; the flow must start only once.
  if (_shown) return;
  _shown = true;
  // Only once shown does the page sit in the window whose frames count.
  runGuarded([](AutoLaunchPage* page) -> QCoro::Task<> {
    // The page is passed as a parameter because a coroutine keeps its parameters in its own frame,
    // while captures would die with this temporary lambda. The wait also ends when the page is
    // destroyed, hence the guarded pointer and the check after it.
    QPointer<AutoLaunchPage> self(page);
    co_await nextPaint(page, std::nullopt);
    if (self) self->_flow->start();
  }(this));
}

void AutoLaunchPage::showSplash(const SplashScreen& screen) {
  _screen = screen;
  if (_updatePage) {
    // Its own button may be what brought us here.
    _updatePage->hide();
    _updatePage->deleteLater();
    // deleteLater() leaves the object alive until the event loop runs, and _renderSplash() draws
    // nothing while this pointer is set, so it is cleared here.
    _updatePage = nullptr;
    _splash->show();
  }
  _renderSplash();
}

void AutoLaunchPage::showUpdateOffer(const UpdateOfferScreen& offer) {
  // The update screen is built on the first call only. Later calls change just the working state,
  // so a different offer.update is not picked up while the screen is open.
  if (!_updatePage) {
    StartFlow& flow = *_flow;
    UpdatePageInputs inputs;
    inputs.update = offer.update;
    inputs.currentVersion = _notifier.state().installedAppVersion();
    inputs.onUpdate = [&flow] { flow.chooseUpdate(); };
    inputs.onLaunch = [&flow] { flow._resolveUpdate(true); };
    // Exit and Later send the same answer, false; a forced offer merely shows the one in place of
    // the other.
    if (offer.update.forceUpdate) {
      inputs.onExit = [&flow] { flow._resolveUpdate(false); };
    } else {
      inputs.onLater = [&flow] { flow._resolveUpdate(false); };
    }
    inputs.onClose = [&flow] { flow.close(); };
    _updatePage = new UpdatePage(_notifier, *_environment.window, std::move(inputs), this);
    layout()->addWidget(_updatePage);
    _splash->hide();
    _updatePage->show();
  }
  _updatePage->setWorking(offer.working);
}

void AutoLaunchPage::_renderSplash() {
  // The latest screen stays in _screen, and showSplash() draws it once the update screen is gone.
  if (_updatePage) return;
  StartFlow& flow = *_flow;
  SplashPageInputs inputs;
  inputs.step = _screen.step;
  inputs.status = _screen.status;
  inputs.sub = _screen.sub;
  inputs.firstInstall = _screen.firstInstall;
  inputs.progress = _screen.progress;
  inputs.error = _screen.error;
  inputs.appVersion = _notifier.state().installedAppVersion();
  inputs.selfUpdateFailedVersion = _notifier.state().selfUpdateFailedVersion();
  if (_screen.error) {
    const ErrorChoices& choices = _screen.choices;
    // Makes one handler per action. The action is copied into the handler, which is called long
    // after this function has returned.
    const auto answer = [&flow](ErrorAction action) { return [&flow, action] { flow._resolveError(action); }; };
    // A handler left empty means the splash page makes no button for it. Exit alone is set for
    // every error.
    if (choices.canRetry) inputs.onRetry = answer(ErrorAction::retry);
    if (choices.canSkip) inputs.onSkip = answer(ErrorAction::skip);
    inputs.onExit = answer(ErrorAction::exit);
    if (choices.canForceRestart) inputs.onForceRestart = answer(ErrorAction::forceRestart);
    if (choices.canEmergencyLaunch) inputs.onEmergencyLaunch = answer(ErrorAction::emergencyLaunch);
    if (choices.canRollBack) inputs.onRollBack = answer(ErrorAction::rollBack);
  }
  inputs.onClose = [&flow] { flow.close(); };
  _splash->setInputs(std::move(inputs));
}

QCoro::Task<> AutoLaunchPage::painted() {
  if (!isVisible()) co_return;  // nothing will be painted
  co_await nextPaint(this, kPaintCap);
}

QCoro::Task<> AutoLaunchPage::exit(int code) { co_await closeWindowAndExit(_environment, code); }

}  // namespace launcher
