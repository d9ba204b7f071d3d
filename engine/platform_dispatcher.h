#pragma once

#include <exception>
#include <functional>

namespace engine {

// Where an exception lands that escaped an event handler of the UI toolkit. The runner's
// application object reports it here; the application module decides what to do with it.
class PlatformDispatcher {
 public:
  // Answers true when the error was handled and the event loop may go on.
  using ErrorHandler = std::function<bool(std::exception_ptr)>;

  static void setOnError(ErrorHandler handler);
  // False when no handler is set or the handler declined the error.
  static bool reportError(std::exception_ptr error);
};

}  // namespace engine
