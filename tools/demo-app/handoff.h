#pragma once

#include <QString>

#include "tools/demo-app/demo_settings.h"

namespace demoapp {

struct HandoffOutcome {
  bool handedOver = false;
  // One line for the log: what happened, or why the handoff failed.
  QString line;
};

// Starts the launcher detached with "--update" and "--wait-pid=" + our process id, then waits for
// its "Tokens/update_handoff_<pid>.ready" signal. Blocks; there is no window to keep alive.
HandoffOutcome runHandoff(const DemoSettings& settings, const QString& appFolder);

// The launcher program to start: the configured path (relative to appFolder), else the first
// "launcher" found beside the application, in its parent folder, or in the parent's
// "TarvoLauncher" folder. Empty when none exists.
QString findLauncher(const DemoSettings& settings, const QString& appFolder);

}  // namespace demoapp
