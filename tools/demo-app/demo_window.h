#pragma once

#include <QWidget>

class QLabel;

namespace demoapp {

// The cashier client's stand-in window: a title and one status line.
class DemoWindow : public QWidget {
  Q_OBJECT

 public:
  DemoWindow();
  void setStatus(const QString& text);

 private:
  QLabel* _status = nullptr;
};

}  // namespace demoapp
