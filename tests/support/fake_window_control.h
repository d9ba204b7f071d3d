#pragma once

#include <QStringList>
#include <optional>

#include "app/platform/wakeup.h"
#include "app/platform/window_control.h"

namespace testsupport {

// Records every call in order ("show", "close", ...). Calls can be told to fail, and close()
// can be told not to finish, as a stuck native window would, until the fake goes away.
class FakeWindowControl final : public launcher::WindowControl {
 public:
  ~FakeWindowControl() override;

  void ensureInitialized() override;
  QCoro::Task<> waitUntilReadyToShow(launcher::WindowOptions options) override;
  QCoro::Task<> show() override;
  QCoro::Task<> focus() override;
  QCoro::Task<> minimize() override;
  QCoro::Task<> startDragging() override;
  QCoro::Task<> close() override;
  QCoro::Task<> setSize(QSize size) override;
  QCoro::Task<> center() override;
  std::optional<Display> display() override;

  QStringList calls;
  // What display() answers; a failure when failDisplay is set.
  std::optional<Display> shownOn = Display{QSize(1920, 1080), 1};
  bool failDisplay = false;
  std::optional<QSize> size;
  std::optional<launcher::WindowOptions> appliedOptions;
  bool failInitialize = false;
  bool hangOnClose = false;

 private:
  launcher::Wakeup _closeGate;
};

}  // namespace testsupport
