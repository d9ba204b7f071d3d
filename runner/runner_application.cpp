/*
 * Catches what escapes Qt's event delivery and throws it on only when reportError() returns false;
 * otherwise the event counts as not handled.
 */
#include "runner/runner_application.h"

#include "engine/platform_dispatcher.h"

namespace runner {

RunnerApplication::RunnerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool RunnerApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (!engine::PlatformDispatcher::reportError(std::current_exception())) throw;
    return false;
  }
}

}  // namespace runner
