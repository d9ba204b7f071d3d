/*
 * Builds the root widget: settings from the environment go into the options of the shared
 * LauncherNotifier, and a single AutoLaunchPage fills the whole area.
 */
#include "app/my_app.h"

#include <QVBoxLayout>

#include "app/pages/auto_launch_page.h"
#include "app/state/launcher_notifier.h"

namespace launcher {

MyApp::MyApp(bool updateMode, const AppEnvironment& environment, QWidget* parent)
    : QWidget(parent), _updateMode(updateMode) {
  setObjectName(QStringLiteral("myApp"));
  setWindowTitle(QStringLiteral("Pellamy"));
  LauncherNotifier::Options options;
  options.timings = environment.timings;
  options.messenger = environment.messenger;
  options.tools = environment.tools;
  options.packageKey = environment.trust.packageKey;
  // Needed before the page is made, since the page keeps this reference for as long as it lives.
  LauncherNotifier& notifier = LauncherNotifier::instance(std::move(options));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _page = new AutoLaunchPage(notifier, environment, updateMode, this);
  layout->addWidget(_page);
}

}  // namespace launcher
