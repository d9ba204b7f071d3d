#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSize>
#include <memory>
#include <optional>

#include "app/app_environment.h"
#include "app/flow/start_view.h"
#include "app/models/download_progress.h"
#include "app/models/launcher_state.h"
#include "app/models/splash_error.h"
#include "app/models/version_info.h"
#include "app/platform/one_shot.h"

namespace launcher {

class LauncherNotifier;

// An error screen to show: the record, the answers it allows, and whether it is reported.
struct ErrorPrompt {
  SplashError record;
  ErrorChoices choices = {};
  bool telemetry = true;
};

// Thrown into a run whose flow went away while it waited for an answer: it unwinds the run
// without touching the flow.
struct FlowStopped {};

// A whole start, without a click when nothing goes wrong: the launcher's own update, the first
// installation or the update of the cashier client, its launch, and the launcher's exit once
// the client is ready. A failure becomes an error screen whose answer decides how it goes on.
//
// The flow lives as long as its view, and the view until the process ends (the exit never
// returns). Only a window closed from outside takes them away earlier, and then the run waits
// for an answer: it ends with FlowStopped.
class StartFlow : public QObject {
  Q_OBJECT

 public:
  static constexpr QSize kNormalSize{560, 420};
  static constexpr QSize kUpdateSize{720, 560};

  StartFlow(LauncherNotifier& notifier, AppEnvironment environment, StartView& view, bool updateMode);
  // A run waiting for an answer ends without touching the flow again.
  ~StartFlow() override;

  // Runs the start once; a call while it runs does nothing.
  void start();

  // What the screens' buttons forward.
  void _resolveError(ErrorAction action);
  void _resolveUpdate(bool launch);
  // "立即更新" or "重新下载": the download and installation of the offer.
  void chooseUpdate();
  // The title bar's close button: the start ends as the user asked, with code 0.
  void close();

  const SplashScreen& splash() const { return _splash; }

  // Per dimension the smaller of the request and 90 % of the display in logical pixels.
  static QSize _fitToScreen(QSize requested, QSize physicalDisplay, qreal devicePixelRatio);

 signals:
  void _reportsSent();

 private:
  template <typename T>
  struct Answer {
    OneShot done;
    T value{};
    // Set when the flow went away instead of answering.
    bool stopped = false;
  };

  // Startup and launch (start_flow.cpp).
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
  QCoro::Task<ErrorAction> _showError(ErrorPrompt prompt);
  QCoro::Task<> _exitApp(int code);
  QCoro::Task<> _sendFailureReport(LauncherStage stage, QString title);
  QCoro::Task<> _setWindowSize(QSize size);
  QSize _fitToScreen(QSize requested);
  LauncherStage _stageOnScreen() const;

  // Updates and the first installation (start_flow_updates.cpp).
  QCoro::Task<> _checkUpdateAndLaunch();
  QCoro::Task<> _showUpdateAndLaunch(VersionInfo update);
  QCoro::Task<> _runChosenUpdate();
  QCoro::Task<> _downloadHandoffUpdate(VersionInfo update);
  QCoro::Task<> _downloadAndInstallFirstTime();
  void _onProgress(const DownloadProgress& progress);
  QString _transferMessage(bool download) const;

  LauncherNotifier& _notifier;
  AppEnvironment _environment;
  StartView& _view;
  bool _updateMode;

  SplashScreen _splash;
  std::optional<UpdateOfferScreen> _offer;
  std::optional<QString> _targetVersion;
  // Which part of the update work the state holder was in last: what a failure is reported as.
  UpdateStage _lastWorkStage = UpdateStage::idle;
  bool _flowRunning = false;
  bool _exiting = false;
  int _reportsInFlight = 0;
  std::shared_ptr<Answer<ErrorAction>> _errorAnswer;
  std::shared_ptr<Answer<bool>> _updateAnswer;
  double _lastProgressValue = -1;
  std::optional<DownloadStatus> _lastProgressStatus;
};

}  // namespace launcher
