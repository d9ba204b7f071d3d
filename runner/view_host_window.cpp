#include "runner/view_host_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/main.h"
#include "app/utils/async_guard.h"
#include "runner/frame_theme.h"

namespace runner {

namespace {

// Whether the window is made transparent until its first frame is flushed. On X11 its opacity
// does that. On Windows our window is a translucent, layered one, which Windows shows only once a
// frame has been flushed into it; an opacity on top makes Qt mix two kinds of layered-window
// update that Windows refuses ("UpdateLayeredWindowIndirect failed": nothing is ever shown).
// Where windows are never seen (offscreen, minimal) nothing needs hiding.
bool fadesIn() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

}  // namespace

ViewHostWindow::ViewHostWindow(QStringList arguments, launcher::TrustRoots trust)
    : _arguments(std::move(arguments)), _trust(std::move(trust)), _windowControl(this) {
  setObjectName(QStringLiteral("viewHostWindow"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

// QWidget's destructor would delete the child only after the members, _windowControl among them,
// were gone.
ViewHostWindow::~ViewHostWindow() {
  // The hosted views hold on to our window control; they go first.
  delete _content.data();
}

bool ViewHostWindow::openWindow(const QString& title, QPoint origin, QSize size) {
  setWindowTitle(title);
  move(origin);
  resize(size);
  // Asking for the id makes Qt create the native window without showing it; until then
  // windowHandle() is null.
  winId();
  if (!windowHandle()) return false;
  applyFrameTheme(static_cast<std::uintptr_t>(winId()));
  _onWindowCreated();
  return true;
}

void ViewHostWindow::_onWindowCreated() {
  launcher::runGuarded(launcher::appMain(_arguments, *this, _trust));
}

void ViewHostWindow::setRootView(QWidget* view) {
  delete _content.data();
  _content = view;
  view->setParent(this);
  layout()->addWidget(view);
  // The zero delay lets the caller finish before the view is drawn, on the next turn of the event
  // loop.
  if (!_firstFrameDrawn) QTimer::singleShot(0, this, &ViewHostWindow::_drawFirstFrame);
}

void ViewHostWindow::_drawFirstFrame() {
  if (_firstFrameDrawn || _revealing || !_content) return;
  layout()->activate();
  // Shown but not yet seen (see fadesIn): its first frame is drawn once, in the window itself,
  // and nobody sees the window before that frame is done. An extra render off screen first would
  // cost a whole frame's painting at the start.
  _revealing = true;
  if (fadesIn()) setWindowOpacity(0.0);
  winId();
  _revealedWindow = windowHandle();
  _revealedWindow->installEventFilter(this);
  showNormal();
  // A window that is never exposed (minimised by the system, say) is not left invisible.
  QTimer::singleShot(kFirstFrameWait, this, &ViewHostWindow::_revealWindow);
}

bool ViewHostWindow::eventFilter(QObject* watched, QEvent* event) {
  const bool frame = event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest;
  if (_revealing && watched == _revealedWindow && frame) {
    // Showing resized the pages, and their layouts settle through posted requests; settled
    // first, the first frame is already the final one (a scroll area not yet fitted to its new
    // size would draw a scroll bar). The window paints and flushes that frame while it handles
    // this, and is revealed right after, before whatever waits for the first frame.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    watched->event(event);
    if (_revealedWindow->isExposed()) _revealWindow();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ViewHostWindow::_revealWindow() {
  if (_firstFrameDrawn) return;
  if (_revealedWindow) _revealedWindow->removeEventFilter(this);
  _firstFrameDrawn = true;
  _revealing = false;
  if (fadesIn()) setWindowOpacity(1.0);
  emit revealed();
}

void ViewHostWindow::setVisible(bool visible) {
  // An early show is not lost: the first frame reveals the window anyway.
  if (visible && !_firstFrameDrawn && !_revealing) return;
  QWidget::setVisible(visible);
}

bool ViewHostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (isThemeChangeMessage(message)) applyFrameTheme(static_cast<std::uintptr_t>(winId()));
  return QWidget::nativeEvent(eventType, message, result);
}

void ViewHostWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (_quitOnClose) QCoreApplication::exit(0);
}

}  // namespace runner
