#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/app_environment.h"
#include "app/models/download_progress.h"
#include "app/models/launcher_state.h"
#include "app/models/splash_error.h"
#include "app/models/version_info.h"
#include "app/platform/one_shot.h"
#include "app/utils/diagnostic_bundle.h"

namespace launcher {

class LauncherNotifier;
class SplashPage;
class UpdatePage;

// The launcher's main page and the driver of a whole start: without a click it settles the
// launcher's own update, installs or updates the cashier client, starts it and ends the
// launcher once the client is ready. A failure shows an error screen whose buttons decide how
// the start goes on.
class AutoLaunchPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kNormalSize{560, 420};
  static constexpr QSize kUpdateSize{720, 560};

  // The start begins after the page's first frame in its window has been drawn.
  AutoLaunchPage(LauncherNotifier& notifier, AppEnvironment environment, bool updateMode,
                 QWidget* parent = nullptr);
  ~AutoLaunchPage() override;

  LaunchStep step() const { return _step; }
  const QString& status() const { return _status; }
  const std::optional<QString>& sub() const { return _sub; }
  const std::optional<SplashError>& error() const { return _error; }
  const std::optional<DownloadProgress>& progress() const { return _progress; }
  bool showsUpdateScreen() const { return _pendingUpdate.has_value(); }

  // Per dimension the smaller of the request and 90 % of the display in logical pixels.
  static QSize _fitToScreen(QSize requested, QSize physicalDisplay, qreal devicePixelRatio);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  template <typename T>
  struct Answer {
    OneShot done;
    T value{};
  };

  // Startup and launch.
  QCoro::Task<> _autoStart();
  QCoro::Task<> _runStartupFlow();
  QCoro::Task<> _launchFlow();
  // Puts the kept version back; false when that failed and the user chose to end.
  QCoro::Task<bool> _rollBack(QString previous);
  // The client is ready: log, report the success and end with 0.
  QCoro::Task<> _finishLaunched(QString logLine);
  void _setStatus(const QString& status, LaunchStep step, std::optional<QString> sub = std::nullopt,
                  std::optional<bool> firstInstall = std::nullopt);
  QCoro::Task<> _ensureUiPainted();
  QCoro::Task<ErrorAction> _showError(bool canSkip, SplashError error, bool canRetry,
                                      bool canEmergencyLaunch = false, bool canForceRestart = false,
                                      bool telemetry = true, bool canRollBack = false);
  void _resolveError(ErrorAction action);
  QCoro::Task<> _exitApp(int code);
  QCoro::Task<> _setWindowSize(QSize size);
  QSize _fitToScreen(QSize requested);
  LauncherStage _stageOnScreen() const;

  // Updates and the first installation (auto_launch_page_updates.cpp).
  QCoro::Task<> _checkUpdateAndLaunch();
  QCoro::Task<> _showUpdateAndLaunch(VersionInfo update);
  void _resolveUpdate(bool launch);
  QCoro::Task<> _downloadHandoffUpdate(VersionInfo update);
  QCoro::Task<> _downloadAndInstallFirstTime();
  void _onProgress(const DownloadProgress& progress);
  QString _transferMessage(bool download) const;

  // View composition: the update screen while an update is offered, else the splash screen.
  void _render();

  LauncherNotifier& _notifier;
  AppEnvironment _environment;
  bool _updateMode;
  DiagnosticBundle _diagnostics;

  LaunchStep _step = LaunchStep::selfUpdate;
  bool _firstInstall = false;
  QString _status = QStringLiteral("正在检查启动器更新");
  std::optional<QString> _sub;
  std::optional<DownloadProgress> _progress;
  std::optional<QString> _targetVersion;
  std::optional<SplashError> _error;
  bool _canSkip = false;
  bool _canRetry = true;
  bool _canForceRestart = false;
  bool _canEmergencyLaunch = false;
  bool _canRollBack = false;
  bool _flowRunning = false;
  std::shared_ptr<Answer<ErrorAction>> _errorAnswer;
  std::optional<VersionInfo> _pendingUpdate;
  std::shared_ptr<Answer<bool>> _updateAnswer;
  double _lastProgressValue = -1;
  std::optional<DownloadStatus> _lastProgressStatus;
  bool _exiting = false;
  bool _shown = false;

  SplashPage* _splash = nullptr;
  QPointer<UpdatePage> _updatePage;
};

}  // namespace launcher
