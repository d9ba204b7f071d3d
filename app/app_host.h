#pragma once

class QWidget;

namespace launcher {

class WindowControl;

// What the native runner offers the application module: its window and a place for the
// module's root view.
class AppHost {
 public:
  virtual ~AppHost() = default;
  virtual WindowControl& windowControl() = 0;
  // Takes ownership; the view fills the window.
  virtual void setRootView(QWidget* view) = 0;
};

}  // namespace launcher
