/*
 * Shows the launch as a row of four equal segments, each a short bar above its label. The
 * constructor turns the step into a position and marks the segments before it as done, the one at
 * it as current and the rest as pending. Each segment keeps the phase it was built with.
 */
#include "app/components/step_indicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "app/theme/app_theme.h"

namespace launcher {

namespace {

constexpr int kBar = 3;
constexpr int kGap = 8;
constexpr int kLabelGap = 8;
constexpr double kDoneOpacity = 0.4;
constexpr double kCurrentShare = 0.55;
constexpr int kPreferredSegment = 84;

enum class Phase { done, current, pending };

class Segment final : public QWidget {
 public:
  Segment(const QString& label, Phase phase, QWidget* parent) : QWidget(parent), _phase(phase) {
    // Equal widths whatever the label lengths.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* text = new QLabel(label, this);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setFont(AppTheme::font(12, phase == Phase::current ? QFont::DemiBold : QFont::Normal));
    AppTheme::setTextColor(text, phase == Phase::done      ? AppColors::textBody
                                 : phase == Phase::current ? AppColors::accent
                                                           : AppColors::textHint);
    auto* layout = new QVBoxLayout(this);
    // Leaves 3 + 8 = 11 px above the label for the bar that paintEvent draws and the gap below it.
    layout->setContentsMargins(0, kBar + kLabelGap, 0, 0);
    layout->addWidget(text);
    // Read after the font is set and the label added, since both decide the height.
    setFixedHeight(layout->sizeHint().height());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0, 0, width(), kBar);
    QPainterPath shape;
    shape.addRoundedRect(bar, kBar / 2.0, kBar / 2.0);
    if (_phase == Phase::done) {
      QColor faded = AppColors::accent;
      // A done segment is a full bar in faded accent, with no track beneath it.
      faded.setAlphaF(kDoneOpacity);
      painter.fillPath(shape, faded);
      return;
    }
    painter.fillPath(shape, AppColors::track);
    if (_phase == Phase::current) {
      painter.setClipPath(shape);
      // The share is fixed and does not follow real progress: an 84 px segment fills round(46.2) =
      // 46 px.
      painter.fillRect(QRectF(0, 0, std::round(width() * kCurrentShare), kBar), AppColors::accent);
    }
  }

 private:
  Phase _phase;
};

}  // namespace

StepIndicator::StepIndicator(LaunchStep step, bool firstInstall, QWidget* parent)
    : QWidget(parent), _step(step), _firstInstall(firstInstall) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Just the second label depends on firstInstall. sizeHint counts on four entries.
  const std::array<QString, 4> labels = {
      QStringLiteral("启动器"),
      firstInstall ? QStringLiteral("获取版本") : QStringLiteral("检查更新"),
      QStringLiteral("下载安装"),
      QStringLiteral("启动"),
  };
  const int current = positionOf(step);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kGap);
  for (int j = 0; j < static_cast<int>(labels.size()); ++j) {
    // With current at 2, segments 0 and 1 are done, 2 is current and 3 is pending.
    const Phase phase = j < current ? Phase::done : j == current ? Phase::current : Phase::pending;
    layout->addWidget(new Segment(labels[static_cast<std::size_t>(j)], phase, this), 1);
  }
}

QSize StepIndicator::sizeHint() const {
  // The segments ignore their own width hints, so the width is worked out here: 4 * 84 + 3 * 8 =
  // 360 px. The height still comes from the layout.
  return {4 * kPreferredSegment + 3 * kGap, QWidget::sizeHint().height()};
}

}  // namespace launcher
