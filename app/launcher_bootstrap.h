#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

namespace launcher {

class WindowControl;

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

  using ExitFunction = std::function<void(int)>;
  static constexpr std::chrono::milliseconds kCloseCap{2000};

  LauncherBootstrap(Inputs inputs, WindowControl& window, QWidget* parent = nullptr);

  // Tests replace the process exit and may shorten the close cap.
  void setExitFunction(ExitFunction exit) { _exitFunction = std::move(exit); }
  void setCloseCap(std::chrono::milliseconds cap) { _closeCap = cap; }

  const Inputs& inputs() const { return _inputs; }
  bool ready() const { return _ready; }
  const std::optional<QString>& blockingMessage() const { return _blockingMessage; }

  // The two ways out of waiting for a process.
  void setReady();
  void setBlockingMessage(const QString& message);

 private:
  void _rebuild();
  void _exit();

  Inputs _inputs;
  WindowControl& _window;
  bool _ready = false;
  std::optional<QString> _blockingMessage;
  QWidget* _content = nullptr;
  ExitFunction _exitFunction;
  std::chrono::milliseconds _closeCap = kCloseCap;
  bool _exiting = false;
};

}  // namespace launcher
