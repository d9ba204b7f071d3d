// The launcher as shipped, with a screen recorder. Settings come from the environment so the
// launcher's own arguments stay as they are:
//   LAUNCHER_SCREENSHOT_DIR     folder for the pictures (required)
//   LAUNCHER_SCREENSHOT_PREFIX  put before each file name
//   LAUNCHER_PRESS_BUTTON       text of a button to press once it has been shown for
//   LAUNCHER_PRESS_AFTER_MS     this long (3000)
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/runner.h"
#include "tools/demo-recorder/screen_recorder.h"

namespace {

// Through the wide environment on Windows: getenv there answers in the ANSI code page, which has
// no room for the Chinese of a button's text.
QString environment(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // as the shipped program does
#endif
  demorecorder::ScreenRecorder::Options options;
  options.folder = environment("LAUNCHER_SCREENSHOT_DIR");
  options.prefix = environment("LAUNCHER_SCREENSHOT_PREFIX");
  options.pressButton = environment("LAUNCHER_PRESS_BUTTON");
  bool ok = false;
  const int after = environment("LAUNCHER_PRESS_AFTER_MS").toInt(&ok);
  if (ok && after >= 0) options.pressAfterMs = after;
  if (options.folder.isEmpty()) {
    std::fprintf(stderr, "launcher-recorded: set LAUNCHER_SCREENSHOT_DIR\n");
    return 2;
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int toolkitArgc = argc > 0 ? 1 : 0;
  return runner::run(toolkitArgc, argv, arguments,
                     [&options] { new demorecorder::ScreenRecorder(options, qApp); });
}
