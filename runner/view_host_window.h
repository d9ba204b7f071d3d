#pragma once

#include <QPointer>
#include <QWindow>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <memory>

#include "app/app_host.h"
#include "app/config/trust_roots.h"
#include "app/platform/widget_window_control.h"
#include "engine/local_messenger_pair.h"
#include "runner/app_launch_monitor.h"

namespace runner {

// The program's top-level window. It hosts the application module's root view and cannot be
// seen until that view has drawn its first frame, so users never see an empty window.
class ViewHostWindow : public QWidget, public launcher::AppHost {
  Q_OBJECT

 public:
  static constexpr char kTitle[] = "tarvo_launcher";
  static constexpr QPoint kOrigin{10, 10};
  static constexpr QSize kSize{1280, 720};
  // The longest the window stays transparent when its first frame never comes.
  static constexpr std::chrono::milliseconds kFirstFrameWait{2000};

  explicit ViewHostWindow(QStringList arguments, launcher::TrustRoots trust = launcher::TrustRoots::builtIn());
  ~ViewHostWindow() override;

  // Creates the native window (hidden) and starts the application module. Logical pixels:
  // Qt scales them by the screen's DPI. False when no native window could be made.
  bool openWindow(const QString& title, QPoint origin, QSize size);
  void setQuitOnClose(bool quit) { _quitOnClose = quit; }
  bool firstFrameDrawn() const { return _firstFrameDrawn; }

  // AppHost
  launcher::WindowControl& windowControl() override { return _windowControl; }
  void setRootView(QWidget* view) override;
  engine::BinaryMessenger& messenger() override { return _messengers.moduleEnd(); }

  void setVisible(bool visible) override;

 signals:
  void revealed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void _onWindowCreated();
  void _drawFirstFrame();
  void _revealWindow();

  QStringList _arguments;
  launcher::TrustRoots _trust;
  launcher::WidgetWindowControl _windowControl;
  engine::LocalMessengerPair _messengers;
  AppLaunchMonitor _launchMonitor{_messengers.runnerEnd()};
  QPointer<QWidget> _content;
  QPointer<QWindow> _revealedWindow;
  bool _quitOnClose = false;
  bool _revealing = false;
  bool _firstFrameDrawn = false;
};

}  // namespace runner
