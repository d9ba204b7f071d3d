#pragma once

#include <functional>
#include <string>
#include <vector>

namespace runner {

// Opens the main window, starts the application module with the arguments (UTF-8, without the
// program path) and runs the event loop. Returns the process exit code: 0 when the window was
// closed, 1 when it could not be created.
int run(int& argc, char** argv, const std::vector<std::string>& arguments,
        const std::function<void()>& beforeEventLoop = {});

}  // namespace runner
