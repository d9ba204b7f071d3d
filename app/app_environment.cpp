/*
 * Ends the program: asks the window to close, waits within the time cap, swallows failures, then
 * calls the environment's exit function or, without one, exitProcess.
 */
#include "app/app_environment.h"

#include "app/platform/process_exit.h"
#include "app/utils/async_guard.h"

namespace launcher {

QCoro::Task<> closeWindowAndExit(AppEnvironment environment, int code) {
  WindowControl* window = environment.window;
  const std::chrono::milliseconds cap = environment.timings.windowCloseCap;
  const std::function<void(int)> exit = environment.exit;
  if (window) {
    try {
      co_await completesWithin(window->close(), cap);
    } catch (...) {
      // Leaving matters more than a clean close.
    }
  }
  // Also reached with no window or after a failed close.
  if (exit) {
    exit(code);
  } else {
    exitProcess(code);
  }
}

}  // namespace launcher
