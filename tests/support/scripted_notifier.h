#pragma once

#include "app/state/launcher_notifier.h"

namespace launcher {

// The real state holder, with records published by the test instead of by a download or check.
class ScriptedNotifier : public LauncherNotifier {
 public:
  using LauncherNotifier::LauncherNotifier;
  void publish(const LauncherStateChanges& changes) { _setState(changes); }
  void progress(DownloadProgress progress) { _setState({.downloadProgress = std::move(progress)}); }
};

}  // namespace launcher
