#pragma once

#include <functional>
#include <string>
#include <vector>

// Qt-free: the Windows entry point includes this without Qt.
namespace launcher {
struct TrustRoots;
}  // namespace launcher

namespace runner {

// Opens the main window, starts the application module with the arguments (UTF-8, without the
// program path) and runs the event loop. Returns the process exit code: 0 when the window was
// closed, 1 when it could not be created. The shipped program trusts the built-in keys.
int run(int& argc, char** argv, const std::vector<std::string>& arguments,
        const std::function<void()>& beforeEventLoop = {});
// The same, trusting other keys: only a program built around the launcher for tests says so.
int run(int& argc, char** argv, const std::vector<std::string>& arguments,
        const std::function<void()>& beforeEventLoop, const launcher::TrustRoots& trust);

}  // namespace runner
