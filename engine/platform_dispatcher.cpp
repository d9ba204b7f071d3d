/*
 * Keeps one error handler for the whole process and passes reported exceptions to it.
 */
#include "engine/platform_dispatcher.h"

namespace engine {

namespace {
PlatformDispatcher::ErrorHandler& handler() {
  static PlatformDispatcher::ErrorHandler instance;
  return instance;
}
}  // namespace

void PlatformDispatcher::setOnError(ErrorHandler next) { handler() = std::move(next); }

bool PlatformDispatcher::reportError(std::exception_ptr error) {
  const ErrorHandler& current = handler();
  // An empty handler ends the test early and gives false.
  return current && current(std::move(error));
}

}  // namespace engine
