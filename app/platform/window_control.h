#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <optional>

namespace launcher {

struct WindowOptions {
  bool hideTitleBar = false;  // the pages draw their own title bar
  std::optional<QSize> size;  // logical pixels
  bool center = false;
  std::optional<QColor> backgroundColor;
  bool skipTaskbar = false;
  QString title;
};

// The launcher's handle on its own top-level window. Every call may raise a Failure.
class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual void ensureInitialized() = 0;
  // Applies the options once the native window exists, then completes.
  virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options) = 0;
  virtual QCoro::Task<> show() = 0;
  virtual QCoro::Task<> focus() = 0;
  virtual QCoro::Task<> minimize() = 0;
  // Hands the mouse to the window manager so the user can move a frameless window.
  virtual QCoro::Task<> startDragging() = 0;
  virtual QCoro::Task<> close() = 0;
  // Logical pixels, the window's content.
  virtual QCoro::Task<> setSize(QSize size) = 0;
  // Centres the window on the screen it is on.
  virtual QCoro::Task<> center() = 0;
  // The screen the window is on, in physical pixels, and its device pixel ratio; none before
  // the window has a screen. Raises a Failure when the screen cannot be read.
  struct Display {
    QSize physicalSize;
    qreal devicePixelRatio = 1;
  };
  virtual std::optional<Display> display() = 0;
};

}  // namespace launcher
