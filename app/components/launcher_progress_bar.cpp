/*
 * Paints a thin bar in one of two modes, chosen by whether _value is set: a fill of that share, or
 * a segment moved by a looping animation whose value changes repaint the widget. setValue and the
 * show and hide events all go through _updateAnimation, which starts or stops the sweep to match.
 */
#include "app/components/launcher_progress_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/theme/app_theme.h"

namespace launcher {

namespace {

constexpr int kHeight = 4;
constexpr int kSweepMs = 1400;
constexpr double kSegmentShare = 0.3;  // of the width

double clampedFraction(double value) {
  // std::clamp would hand NaN back unchanged, because its comparisons are all false.
  if (std::isnan(value)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace

LauncherProgressBar::LauncherProgressBar(std::optional<double> value, QWidget* parent)
    : QWidget(parent), _value(value), _sweep(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  _sweep->setStartValue(0.0);
  _sweep->setEndValue(1.0);
  _sweep->setDuration(kSweepMs);
  // -1 repeats the sweep until it is stopped.
  _sweep->setLoopCount(-1);
  _sweep->setEasingCurve(QEasingCurve::InOutSine);
  connect(_sweep, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void LauncherProgressBar::setValue(std::optional<double> value) {
  if (value == _value) return;
  _value = value;
  _updateAnimation();
  update();
}

QSize LauncherProgressBar::sizeHint() const { return {200, kHeight}; }

QSize LauncherProgressBar::minimumSizeHint() const { return {0, kHeight}; }

// The sweep only runs while someone can see it.
void LauncherProgressBar::_updateAnimation() {
  const bool wanted = !_value && isVisible();
  if (wanted && _sweep->state() != QAbstractAnimation::Running) {
    _sweep->start();
  } else if (!wanted) {
    _sweep->stop();
  }
}

void LauncherProgressBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _updateAnimation();
}

void LauncherProgressBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _updateAnimation();
}

void LauncherProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, 0, width(), height());
  const qreal radius = height() / 2.0;
  QPainterPath trackShape;
  trackShape.addRoundedRect(track, radius, radius);
  painter.fillPath(trackShape, AppColors::track);
  // Keeps the fill inside the rounded track, including a segment that is partly past either end.
  painter.setClipPath(trackShape);

  QRectF fill;
  if (_value) {
    // At a width of 200 px, 0.25 fills 50 px, and 1.7 is clamped to the full 200.
    fill = QRectF(0, 0, std::round(width() * clampedFraction(*_value)), height());
  } else {
    // The segment enters from the left edge and leaves past the right one.
    const qreal segment = width() * kSegmentShare;
    const qreal travel = width() + segment;
    // At 200 px the segment is 60 wide and travels 260: left runs from -60 through 70 at the
    // halfway value to 200. Both ends are out of sight, so the jump back at each loop does not
    // show.
    const qreal left = -segment + travel * _sweep->currentValue().toDouble();
    fill = QRectF(left, 0, segment, height());
  }
  // A fraction that rounds to zero pixels leaves the bare track.
  if (fill.width() <= 0) return;
  QPainterPath fillShape;
  fillShape.addRoundedRect(fill, radius, radius);
  painter.fillPath(fillShape, AppColors::accent);
}

}  // namespace launcher
