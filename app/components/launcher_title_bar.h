#pragma once

#include <QWidget>
#include <functional>

namespace launcher {

class WindowControl;

// The strip that stands in for the system frame: a drag region with the product's name, a
// minimise button and a close button.
class LauncherTitleBar final : public QWidget {
  Q_OBJECT

 public:
  LauncherTitleBar(WindowControl& windowControl, std::function<void()> onClose,
                   QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WindowControl& _windowControl;
  std::function<void()> _onClose;
};

}  // namespace launcher
