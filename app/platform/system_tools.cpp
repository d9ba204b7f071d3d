/*
 * Picks the backend at compile time, so only one platform's header is included, and builds the
 * shared instance on the first platform() call.
 */
#include "app/platform/system_tools.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "app/platform/system_tools_windows.h"
#else
#include "app/platform/system_tools_posix.h"
#endif

namespace launcher {

std::unique_ptr<SystemTools> SystemTools::create() {
#ifdef Q_OS_WIN
  return std::make_unique<WindowsSystemTools>();
#else
  return std::make_unique<PosixSystemTools>();
#endif
}

SystemTools& SystemTools::platform() {
  static const std::unique_ptr<SystemTools> instance = create();
  return *instance;
}

}  // namespace launcher
