#pragma once

#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace launcher {

// A thin bar across the available width: a fill for a known fraction, or a moving segment when
// progress is unknown.
class LauncherProgressBar final : public QWidget {
  Q_OBJECT

 public:
  explicit LauncherProgressBar(std::optional<double> value = std::nullopt,
                               QWidget* parent = nullptr);

  std::optional<double> value() const { return _value; }
  void setValue(std::optional<double> value);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _updateAnimation();

  std::optional<double> _value;
  QVariantAnimation* _sweep;
};

}  // namespace launcher
