// The launcher as shipped, plus a UiDriver on standard input for tests. Tests may shorten the
// waits with LAUNCHER_TEST_TIMINGS, e.g. "handoffWait=1500,updateCountdown=300" (milliseconds),
// and play a shop build with a package key with LAUNCHER_TEST_PACKAGE_KEY="x,y" (Base64 each).
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config/trust_roots.h"
#include "app/services/timings.h"
#include "runner/runner.h"
#include "tests/support/ui_driver.h"

namespace {

void applyTestTimings(const char* text) {
  launcher::Timings& timings = launcher::processTimings();
  for (const QString& item : QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString name = item.section(QLatin1Char('='), 0, 0).trimmed();
    bool ok = false;
    const std::chrono::milliseconds value(item.section(QLatin1Char('='), 1).trimmed().toLongLong(&ok));
    if (!ok) continue;
    if (name == QLatin1String("handoffWait")) timings.handoffWait = value;
    else if (name == QLatin1String("handoffStep")) timings.handoffStep = value;
    else if (name == QLatin1String("launchSignalWait")) timings.launchSignalWait = value;
    else if (name == QLatin1String("updateCountdown")) timings.updateCountdown = value;
    else if (name == QLatin1String("forcedRestartStep")) timings.forcedRestartStep = value;
    else if (name == QLatin1String("downloadStallGuard")) timings.downloadStallGuard = value;
    else if (name == QLatin1String("checkDeadline")) timings.checkDeadline = value;
    else std::fprintf(stderr, "launcher_driven: unknown timing %s\n", name.toUtf8().constData());
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // as the shipped program does
#endif
  if (const char* text = std::getenv("LAUNCHER_TEST_TIMINGS")) applyTestTimings(text);
  // The test driver builds the program itself, so it alone may trust another key.
  launcher::TrustRoots trust = launcher::TrustRoots::builtIn();
  if (const char* key = std::getenv("LAUNCHER_TEST_PACKAGE_KEY")) {
    const QString text = QString::fromLatin1(key);
    trust.packageKey = launcher::PackageKey{text.section(QLatin1Char(','), 0, 0), text.section(QLatin1Char(','), 1, 1)};
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int toolkitArgc = argc > 0 ? 1 : 0;
  return runner::run(
      toolkitArgc, argv, arguments, [] { new testsupport::UiDriver(qApp); }, std::move(trust));
}
