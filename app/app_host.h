#pragma once

class QWidget;

namespace engine {
class BinaryMessenger;
}

namespace launcher {

class WindowControl;

// What the native runner offers the application module: its window, a place for the module's
// root view, and the module's end of the channels to the runner.
class AppHost {
 public:
  virtual ~AppHost() = default;
  virtual WindowControl& windowControl() = 0;
  // Takes ownership; the view fills the window.
  virtual void setRootView(QWidget* view) = 0;
  virtual engine::BinaryMessenger& messenger() = 0;
};

}  // namespace launcher
