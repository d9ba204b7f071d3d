#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/config/app_config.h"
#include "app/models/download_progress.h"
#include "app/models/launcher_state.h"
#include "app/models/splash_error.h"

class QLabel;
class QBoxLayout;

namespace launcher {

class DiagnosticBundle;
class LauncherProgressBar;
class MessageNote;
class StepIndicator;
class WindowControl;

// Everything the splash screen shows; the flow hands in a new one on every change.
struct SplashPageInputs {
  LaunchStep step = LaunchStep::selfUpdate;
  QString status;
  std::optional<QString> sub = std::nullopt;
  bool firstInstall = false;
  std::optional<DownloadProgress> progress = std::nullopt;
  // Present: the error state.
  std::optional<SplashError> error = std::nullopt;
  QString launcherVersion = QString::fromLatin1(AppConfig::kLauncherVersion);
  std::optional<QString> appVersion = std::nullopt;
  std::optional<QString> selfUpdateFailedVersion = std::nullopt;
  // Error choices; a button is shown only for an action that is present.
  std::function<void()> onRetry = {};
  std::function<void()> onSkip = {};
  std::function<void()> onExit = {};
  std::function<void()> onForceRestart = {};
  std::function<void()> onEmergencyLaunch = {};
  std::function<void()> onRollBack = {};
  std::function<void()> onClose = {};
};

// The screen shown for almost the whole life of the launcher: the steps of a start while it
// works, and the error with its recovery choices when something failed. It keeps no state of
// its own beyond what the inputs say, except whether the error's detail is open.
class SplashPage : public QWidget {
  Q_OBJECT

 public:
  SplashPage(WindowControl& windowControl, DiagnosticBundle& diagnostics, QWidget* parent = nullptr);

  void setInputs(SplashPageInputs inputs);
  const SplashPageInputs& inputs() const { return _inputs; }

  // "启动器 1.0.4+5  ·  主程序 2.3.1  ·  api.example.cn": the plain part of the version bar.
  static QString versionBarText(const QString& launcherVersion, const std::optional<QString>& appVersion);

 private:
  void _showRunning();
  void _showError(bool keepDetailOpen);
  void _replaceBody(QWidget* body);
  void _updateVersionBar();

  WindowControl& _windowControl;
  DiagnosticBundle& _diagnostics;
  SplashPageInputs _inputs;

  QBoxLayout* _layout = nullptr;
  QPointer<QWidget> _body;
  QLabel* _versionText = nullptr;
  QLabel* _versionWarning = nullptr;

  // Running state, kept across rebuilds so the moving bar does not restart on every report.
  QPointer<QWidget> _running;
  QPointer<StepIndicator> _steps;
  QBoxLayout* _stepsLayout = nullptr;
  LaunchStep _shownStep = LaunchStep::selfUpdate;
  bool _shownFirstInstall = false;
  QLabel* _status = nullptr;
  QLabel* _sub = nullptr;
  LauncherProgressBar* _bar = nullptr;
  QWidget* _percentRow = nullptr;
  QLabel* _percent = nullptr;
  QLabel* _eta = nullptr;

  QPointer<MessageNote> _note;
};

}  // namespace launcher
