#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/app_environment.h"

namespace launcher {

// The root view: the application view, a blocking message with "退出", or a wait for the
// process that handed over an update.
class LauncherBootstrap : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    bool isSecondInstance = false;
    bool updateMode = false;
    std::optional<qint64> waitPid;
    std::optional<QString> handoffError;
  };

  // With a waitPid (and nothing blocking), starts waiting for that process to end.
  LauncherBootstrap(Inputs inputs, AppEnvironment environment, QWidget* parent = nullptr);

  const Inputs& inputs() const { return _inputs; }
  bool ready() const { return _ready; }
  const std::optional<QString>& blockingMessage() const { return _blockingMessage; }

  // The two ways out of waiting for a process.
  void setReady();
  void setBlockingMessage(const QString& message);

  // Checks every handoffStep whether the process still runs, for at most handoffWait; then
  // ready, or blocked with the time-out text.
  QCoro::Task<> _waitForProcessExit(qint64 waitPid);

 private:
  void _rebuild();
  void _exit();

  Inputs _inputs;
  AppEnvironment _environment;
  bool _ready = false;
  std::optional<QString> _blockingMessage;
  QWidget* _content = nullptr;
  bool _exiting = false;
};

}  // namespace launcher
