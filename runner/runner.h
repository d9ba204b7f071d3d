#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/config/trust_roots.h"

namespace runner {

// Opens the main window, starts the application module with the arguments (UTF-8, without the
// program path) and runs the event loop. Returns the process exit code: 0 when the window was
// closed, 1 when it could not be created. The shipped program trusts the built-in keys.
int run(int& argc, char** argv, const std::vector<std::string>& arguments,
        const std::function<void()>& beforeEventLoop = {},
        launcher::TrustRoots trust = launcher::TrustRoots::builtIn());

}  // namespace runner
