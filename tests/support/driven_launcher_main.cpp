// The launcher as shipped, plus a UiDriver on standard input for tests.
#include <string>
#include <vector>

#include "runner/runner.h"
#include "tests/support/ui_driver.h"

#include <QApplication>

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int toolkitArgc = argc > 0 ? 1 : 0;
  return runner::run(toolkitArgc, argv, arguments, [] { new testsupport::UiDriver(qApp); });
}
