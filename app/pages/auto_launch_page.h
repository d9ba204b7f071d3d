#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/app_environment.h"
#include "app/flow/start_flow.h"
#include "app/flow/start_view.h"
#include "app/utils/diagnostic_bundle.h"

namespace launcher {

class LauncherNotifier;
class SplashPage;
class UpdatePage;

// The launcher's main page: the view of the start flow. It shows the splash screen, or the
// update screen while an update is offered, and forwards their buttons to the flow; the flow
// decides everything else. The flow starts once the page's first frame has been drawn.
class AutoLaunchPage : public QWidget, public StartView {
  Q_OBJECT

 public:
  AutoLaunchPage(LauncherNotifier& notifier, AppEnvironment environment, bool updateMode,
                 QWidget* parent = nullptr);
  ~AutoLaunchPage() override;

  bool showsUpdateScreen() const;

  void showSplash(const SplashScreen& screen) override;
  void showUpdateOffer(const UpdateOfferScreen& offer) override;
  QCoro::Task<> painted() override;
  QCoro::Task<> exit(int code) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _renderSplash();

  LauncherNotifier& _notifier;
  AppEnvironment _environment;
  DiagnosticBundle _diagnostics;
  SplashScreen _screen;
  bool _shown = false;

  SplashPage* _splash = nullptr;
  QPointer<UpdatePage> _updatePage;
  // Declared last, so it goes first: the flow never outlives the view it draws on.
  std::unique_ptr<StartFlow> _flow;
};

}  // namespace launcher
