#pragma once

#include <QWidget>

namespace launcher {

// The application view. Until the auto-launch flow is wired in, it shows a holding screen.
class MyApp : public QWidget {
  Q_OBJECT

 public:
  MyApp(bool updateMode, QWidget* parent = nullptr);

  bool updateMode() const { return _updateMode; }

 private:
  bool _updateMode;
};

}  // namespace launcher
