#include <csignal>
#include <string>
#include <vector>

#include "runner/runner.h"

int main(int argc, char** argv) {
  // Started by the cashier client for a handoff, our output may go to a pipe whose reader has
  // ended; a write there must fail, not end the launcher in the middle of an update.
  std::signal(SIGPIPE, SIG_IGN);
  // POSIX hands us the arguments already split; the locale is UTF-8 on every system we run on.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The toolkit sees only the program name, as on Windows: our arguments are not its options.
  int toolkitArgc = argc > 0 ? 1 : 0;
  return runner::run(toolkitArgc, argv, arguments);
}
