#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/models/download_progress.h"
#include "app/models/launcher_state.h"
#include "app/models/splash_error.h"
#include "app/models/version_info.h"

namespace launcher {

// The answers an error screen offers besides "退出", which every one of them offers.
struct ErrorChoices {
  bool canRetry = true;
  // "用当前版本继续": the installed version starts as it is.
  bool canSkip = false;
  bool canEmergencyLaunch = false;
  bool canForceRestart = false;
  bool canRollBack = false;
};

// What the splash screen shows: the step the start is at, or an error and its answers.
struct SplashScreen {
  LaunchStep step = LaunchStep::selfUpdate;
  QString status = QStringLiteral("正在检查启动器更新");
  std::optional<QString> sub;
  bool firstInstall = false;
  std::optional<DownloadProgress> progress;
  // Present: the error state, with the answers it allows.
  std::optional<SplashError> error;
  ErrorChoices choices = {};
};

// The update screen: the offer, and whether the user has chosen to update and the work runs.
struct UpdateOfferScreen {
  VersionInfo update;
  bool working = false;
};

// What the start flow needs from the screen. The view only renders and forwards clicks; every
// decision about what comes next is the flow's.
class StartView {
 public:
  virtual ~StartView() = default;

  // Replaces the update screen, if one is shown.
  virtual void showSplash(const SplashScreen& screen) = 0;
  virtual void showUpdateOffer(const UpdateOfferScreen& offer) = 0;
  // Completes once what was last shown has been drawn, so slow work starts behind it.
  virtual QCoro::Task<> painted() = 0;
  // Closes the window and ends the process with the code.
  virtual QCoro::Task<> exit(int code) = 0;
};

}  // namespace launcher
