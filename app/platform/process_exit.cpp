/*
 * Flushes the C output streams, then ends without running destructors or atexit handlers.
 */
#include "app/platform/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace launcher {

void exitProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace launcher
