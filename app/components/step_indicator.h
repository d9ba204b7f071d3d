#pragma once

#include <QWidget>

#include "app/models/launcher_state.h"

namespace launcher {

// Four labelled bars: the steps of a start, with the current one half filled.
class StepIndicator final : public QWidget {
  Q_OBJECT

 public:
  StepIndicator(LaunchStep step, bool firstInstall, QWidget* parent = nullptr);

  LaunchStep step() const { return _step; }
  bool firstInstall() const { return _firstInstall; }

  QSize sizeHint() const override;

 private:
  LaunchStep _step;
  bool _firstInstall;
};

}  // namespace launcher
