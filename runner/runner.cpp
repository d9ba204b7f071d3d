/*
 * Builds the Qt application, opens the main window and runs the event loop until the window's
 * closing ends it. The shorter overload only adds the built-in trust roots. The order counts: the
 * window needs the application object, is declared after it and so is destroyed before it.
 */
#include "runner/runner.h"

#include <QStringList>

#include "app/config/trust_roots.h"
#include "runner/runner_application.h"
#include "runner/view_host_window.h"

namespace runner {

int run(int& argc, char** argv, const std::vector<std::string>& arguments,
        const std::function<void()>& beforeEventLoop) {
  return run(argc, argv, arguments, beforeEventLoop, launcher::TrustRoots::builtIn());
}

int run(int& argc, char** argv, const std::vector<std::string>& arguments,
        const std::function<void()>& beforeEventLoop, const launcher::TrustRoots& trust) {
  // Qt keeps a reference to argc, so the caller's variable has to outlive this object.
  RunnerApplication application(argc, argv);
  application.setOrganizationName(QStringLiteral("Quentara"));
  application.setApplicationName(QStringLiteral("Pellamy启动器"));
  // Only our own window decides when the process ends.
  application.setQuitOnLastWindowClosed(false);

  QStringList moduleArguments;
  for (const std::string& argument : arguments) moduleArguments << QString::fromStdString(argument);

  ViewHostWindow window(moduleArguments, trust);
  if (!window.openWindow(QString::fromLatin1(ViewHostWindow::kTitle), ViewHostWindow::kOrigin,
                         ViewHostWindow::kSize)) {
    return 1;
  }
  // With Qt's own quitting switched off, this flag lets the window's closeEvent() end exec() with
  // 0.
  window.setQuitOnClose(true);
  if (beforeEventLoop) beforeEventLoop();
  return application.exec();
}

}  // namespace runner
