/*
 * Carries out window requests on a QWidget it does not own. Each public method fetches the widget
 * through _windowOrThrow(), so a destroyed window raises a Failure. The coroutines await nothing,
 * and a QCoro task starts at once, so their work is done on the call itself, while a Failure
 * surfaces when the task is awaited.
 */
#include "app/platform/widget_window_control.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "app/platform/failure.h"

namespace launcher {

namespace {

QScreen* screenOf(QWidget* window) { return window->screen() ? window->screen() : QGuiApplication::primaryScreen(); }

void centerOnScreen(QWidget* window) {
  if (QScreen* screen = screenOf(window)) {
    // The frame includes the window decorations, and move() places the frame's corner. An 800x600
    // frame on a 1920x1040 area at the origin lands at (560, 220).
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
}

}  // namespace

WidgetWindowControl::WidgetWindowControl(QWidget* window) : _window(window) {}

QWidget* WidgetWindowControl::_windowOrThrow() const {
  if (!_window) throw Failure(QStringLiteral("main window is gone"));
  return _window.data();
}

void WidgetWindowControl::ensureInitialized() {
  QWidget* window = _windowOrThrow();
  if (!window->isWindow()) throw Failure(QStringLiteral("not a top-level window"));
}

QCoro::Task<> WidgetWindowControl::waitUntilReadyToShow(WindowOptions options) {
  QWidget* window = _windowOrThrow();
  // Translucency must be set before the frame change below re-creates the native window,
  // which is when the surface format is chosen.
  if (options.backgroundColor) {
    // Only alpha 255 counts as opaque; anything lower turns on translucency and turns off the
    // automatic background fill.
    const bool clear = options.backgroundColor->alpha() < 255;
    window->setAttribute(Qt::WA_TranslucentBackground, clear);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, *options.backgroundColor);
    window->setPalette(palette);
    window->setAutoFillBackground(!clear);
  }
  Qt::WindowFlags flags = window->windowFlags();
  flags.setFlag(Qt::FramelessWindowHint, options.hideTitleBar);
  flags.setFlag(Qt::Tool, options.skipTaskbar);
  // Qt hides a widget when its flags are set, so unchanged flags are left alone and show() belongs
  // after this call.
  if (flags != window->windowFlags()) window->setWindowFlags(flags);
  // Resizing comes before centring, which works from the current frame size.
  if (options.size) window->resize(*options.size);
  if (options.center) centerOnScreen(window);
  if (!options.title.isNull()) window->setWindowTitle(options.title);
  co_return;
}

QCoro::Task<> WidgetWindowControl::show() {
  _windowOrThrow()->show();
  co_return;
}

QCoro::Task<> WidgetWindowControl::focus() {
  QWidget* window = _windowOrThrow();
  window->raise();
  window->activateWindow();
  co_return;
}

QCoro::Task<> WidgetWindowControl::minimize() {
  _windowOrThrow()->showMinimized();
  co_return;
}

QCoro::Task<> WidgetWindowControl::startDragging() {
  QWidget* window = _windowOrThrow();
  // Without a native window there is nothing to drag, and the call completes quietly.
  if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
  co_return;
}

QCoro::Task<> WidgetWindowControl::close() {
  // close() returns false when the widget ignores the close event.
  if (!_windowOrThrow()->close()) throw Failure(QStringLiteral("main window refused to close"));
  co_return;
}

QCoro::Task<> WidgetWindowControl::setSize(QSize size) {
  _windowOrThrow()->resize(size);
  co_return;
}

QCoro::Task<> WidgetWindowControl::center() {
  centerOnScreen(_windowOrThrow());
  co_return;
}

std::optional<WindowControl::Display> WidgetWindowControl::display() {
  QScreen* screen = screenOf(_windowOrThrow());
  if (!screen) return std::nullopt;
  const qreal ratio = screen->devicePixelRatio();
  // Screen geometry is in logical pixels: 1536x864 at ratio 1.25 becomes 1920x1080.
  return Display{screen->geometry().size() * ratio, ratio};
}

}  // namespace launcher
