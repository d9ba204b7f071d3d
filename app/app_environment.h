#pragma once

#include <QWidget>
#include <functional>

#include "app/config/trust_roots.h"
#include "app/platform/system_tools.h"
#include "app/platform/window_control.h"
#include "app/services/timings.h"

namespace engine {
class BinaryMessenger;
}

namespace launcher {

// What the root view and the screens need from the program around them.
struct AppEnvironment {
  WindowControl* window = nullptr;
  // The channel to the native runner; none: no launch monitor.
  engine::BinaryMessenger* messenger = nullptr;
  Timings timings = processTimings();
  TrustRoots trust = TrustRoots::builtIn();
  // The platform's when unset.
  SystemTools* tools = nullptr;
  // Ends the process at once when unset.
  std::function<void(int code)> exit;
  // The application view for the update mode flag; the auto-launch flow's when unset.
  std::function<QWidget*(bool updateMode)> applicationView;

  SystemTools& systemTools() const { return tools ? *tools : SystemTools::platform(); }
};

// Asks the window to close, waits for that at most the cap, then ends the process with the
// code. Window failures do not hold the exit up.
QCoro::Task<> closeWindowAndExit(AppEnvironment environment, int code);

}  // namespace launcher
