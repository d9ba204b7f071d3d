/*
 * Declares the QWidget implementation of WindowControl, whose methods all work on the one widget
 * given at construction.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/platform/window_control.h"

namespace launcher {

// WindowControl over a top-level QWidget (the runner's main window).
class WidgetWindowControl final : public WindowControl {
 public:
  explicit WidgetWindowControl(QWidget* window);

  void ensureInitialized() override;
  QCoro::Task<> waitUntilReadyToShow(WindowOptions options) override;
  QCoro::Task<> show() override;
  QCoro::Task<> focus() override;
  QCoro::Task<> minimize() override;
  QCoro::Task<> startDragging() override;
  QCoro::Task<> close() override;
  QCoro::Task<> setSize(QSize size) override;
  QCoro::Task<> center() override;
  std::optional<Display> display() override;

 private:
  QWidget* _windowOrThrow() const;

  // Becomes null when the widget is destroyed, which is how _windowOrThrow() notices; the widget's
  // lifetime is managed elsewhere.
  QPointer<QWidget> _window;
};

}  // namespace launcher
