#pragma once

#include <QLabel>

namespace launcher {

// A plain-text label that wraps anywhere it must (long paths and addresses included) and
// spaces its lines by a factor of the font's pixel size.
class WrappingLabel final : public QLabel {
  Q_OBJECT

 public:
  WrappingLabel(const QString& text, qreal lineHeight, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out at the given width and returns its height; draws it when given a painter.
  int _layout(int width, QPainter* painter) const;
  int _lineStep() const;

  qreal _lineHeight;
};

}  // namespace launcher
