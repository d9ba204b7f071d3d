#pragma once

#include <QWidget>

#include "app/app_environment.h"

namespace launcher {

class AutoLaunchPage;

// The application view: the auto-launch flow over the process's state holder, which is made
// here on first use.
class MyApp : public QWidget {
  Q_OBJECT

 public:
  MyApp(bool updateMode, const AppEnvironment& environment, QWidget* parent = nullptr);

  bool updateMode() const { return _updateMode; }
  AutoLaunchPage* page() const { return _page; }

 private:
  bool _updateMode;
  AutoLaunchPage* _page;
};

}  // namespace launcher
