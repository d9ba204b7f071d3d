#pragma once

namespace launcher {

// Ends the process at once with the code. Log entries are already on disk (each one is
// written synchronously) and the OS releases the single-instance lock.
[[noreturn]] void exitProcess(int code);

}  // namespace launcher
