// The launcher as shipped, watched by a StartProbe for bench/run. BENCH_EXIT_AT_FIRST_PAINT
// ends it at its first painted frame; otherwise it does its whole job and the probe reports
// when it ends.
#include <QApplication>
#include <csignal>
#include <string>
#include <vector>

#include "bench/start_probe.h"
#include "runner/runner.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // as the shipped program does
  const bool exitAtFirstPaint = qEnvironmentVariableIsSet("BENCH_EXIT_AT_FIRST_PAINT");
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int toolkitArgc = argc > 0 ? 1 : 0;
  return runner::run(toolkitArgc, argv, arguments, [exitAtFirstPaint] { new bench::StartProbe(exitAtFirstPaint, qApp); });
}
