/*
 * Draws wrapped plain text through QTextLayout in place of QLabel's own painting, which allows a
 * fixed distance between lines. Measuring and painting share _layout, so the height reported for a
 * width matches what is drawn at that width. Contents margins are taken off before the layout and
 * added back to the reported sizes.
 */
#include "app/components/wrapping_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace launcher {

namespace {

constexpr int kPreferredWidth = 420;

}  // namespace

WrappingLabel::WrappingLabel(const QString& text, qreal lineHeight, QWidget* parent)
    : QLabel(text, parent), _lineHeight(lineHeight) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int WrappingLabel::_lineStep() const {
  const qreal natural = QFontMetricsF(font()).height();
  // pixelSize() is -1 for a font set in points, so the natural height stands in. With 14 px,
  // factor 1.5 and a natural height of 17 the step is 21.
  const qreal pixelSize = font().pixelSize() > 0 ? font().pixelSize() : natural;
  return static_cast<int>(std::ceil(std::max(natural, pixelSize * _lineHeight)));
}

int WrappingLabel::_layout(int width, QPainter* painter) const {
  QString body = text();
  // QTextLayout breaks a line at a line separator, not at a newline character.
  body.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(body, font());
  QTextOption option(alignment());
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);

  const int step = _lineStep();
  int lines = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width));
    // The line is centred in its step: a 17 px line in a 21 px step starts 2 px down.
    line.setPosition(QPointF(0, lines * step + (step - line.height()) / 2));
    ++lines;
  }
  layout.endLayout();
  if (painter != nullptr) layout.draw(painter, contentsRect().topLeft());
  return std::max(1, lines) * step;
}

int WrappingLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  return _layout(width - margins.left() - margins.right(), nullptr) + margins.top() +
         margins.bottom();
}

QSize WrappingLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int natural = static_cast<int>(
      std::ceil(QFontMetricsF(font()).horizontalAdvance(QString(text()).replace('\n', ' '))));
  // One spare pixel keeps rounding from wrapping a text that just fits.
  const int width = std::min(kPreferredWidth, natural + 1) + margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {QFontMetrics(font()).height() * 2 + margins.left() + margins.right(),
          _lineStep() + margins.top() + margins.bottom()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  _layout(contentsRect().width(), &painter);
}

}  // namespace launcher
