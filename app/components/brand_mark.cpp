/*
 * Draws the mark from a vector path that is built per variant on a 100-unit grid and scaled to the
 * widget's size at paint time. The path depends on the variant, so _compact and _glyph have to
 * change together, as setCompact does.
 */
#include "app/components/brand_mark.h"

#include <QPainter>
#include <QPainterPathStroker>

#include "app/theme/app_theme.h"

namespace launcher {

namespace {

constexpr qreal kGrid = 100;

// A "P" whose bowl stays open towards the stem, like a receipt curling off a till, followed by a
// full stop.
QPainterPath buildGlyph(bool compact) {
  QPainterPath figure;
  figure.moveTo(34, 76);
  figure.lineTo(34, 26);
  figure.lineTo(52, 26);
  // The arc starts at the top of its circle, (52, 26), where the last line ended, and runs
  // clockwise to (52, 54).
  figure.arcTo(QRectF(38, 26, 28, 28), 90, -180);
  figure.lineTo(49, 54);

  QPainterPathStroker stroker;
  stroker.setWidth(compact ? 12 : 9.5);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  QPainterPath glyph = stroker.createStroke(figure);

  const qreal dot = compact ? 7.5 : 6;
  glyph.addEllipse(QPointF(67, 72), dot, dot);
  // With the winding rule, overlapping parts of the outline stay solid instead of cutting holes.
  glyph.setFillRule(Qt::WindingFill);
  if (compact) {
    // Grows the glyph by 8% about the grid's centre, (50, 50), which stays put.
    QTransform grow;
    grow.translate(kGrid / 2, kGrid / 2);
    grow.scale(1.08, 1.08);
    grow.translate(-kGrid / 2, -kGrid / 2);
    glyph = grow.map(glyph);
  }
  return glyph;
}

}  // namespace

BrandMark::BrandMark(int size, bool compact, QWidget* parent)
    : QWidget(parent), _size(size), _compact(compact), _glyph(buildGlyph(compact)) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void BrandMark::setCompact(bool compact) {
  if (compact == _compact) return;
  _compact = compact;
  _glyph = buildGlyph(compact);
  update();
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = _size * (_compact ? 0.12 : 0.18);
  painter.setPen(Qt::NoPen);
  painter.setBrush(AppColors::accent);
  painter.drawRoundedRect(QRectF(0, 0, _size, _size), radius, radius);
  // kGrid is a qreal, so a size of 18 gives a scale of 0.18 and not an integer zero.
  painter.scale(_size / kGrid, _size / kGrid);
  painter.setBrush(AppColors::page);
  painter.drawPath(_glyph);
}

}  // namespace launcher
