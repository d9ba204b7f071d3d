/*
 * Hosts the module's root view and keeps the window hidden until that view has rendered once.
 * openWindow() makes the native handle, themes the frame and starts the module; setRootView()
 * takes a view and queues _drawFirstFrame(), whose successful grab sets _firstFrameDrawn and
 * reveals the window. setVisible() refuses to show anything before that flag is set.
 */
#include "runner/view_host_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/main.h"
#include "app/utils/async_guard.h"
#include "runner/frame_theme.h"

namespace runner {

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
  // Two views set in quick succession queue two calls; the second finds the flag set. The pointer
  // is null if the view was deleted meanwhile.
  if (_firstFrameDrawn || !_content) return;
  layout()->activate();
  // Rendering once off screen proves the view can paint before anyone sees the window.
  const QPixmap frame = _content->grab();
  if (frame.isNull()) return;
  // This comes before the reveal because showNormal() goes through setVisible(), which would
  // otherwise ignore it.
  _firstFrameDrawn = true;
  _revealWindow();
}

void ViewHostWindow::_revealWindow() {
  showNormal();
  emit revealed();
}

void ViewHostWindow::setVisible(bool visible) {
  // An early show is not lost: the first frame reveals the window anyway.
  if (visible && !_firstFrameDrawn) return;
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
