#pragma once

#include <QPainterPath>
#include <QWidget>

namespace launcher {

// The product's mark: a white glyph on a rounded accent square. The compact variant keeps the
// glyph legible at title-bar size.
class BrandMark final : public QWidget {
  Q_OBJECT

 public:
  explicit BrandMark(int size, bool compact = false, QWidget* parent = nullptr);

  int markSize() const { return _size; }
  bool compact() const { return _compact; }
  void setCompact(bool compact);

  QSize sizeHint() const override { return {_size, _size}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _size;
  bool _compact;
  QPainterPath _glyph;  // on the 100 x 100 design grid, stroke already outlined
};

}  // namespace launcher
