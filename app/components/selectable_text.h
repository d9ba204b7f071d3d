#pragma once

#include <QTextEdit>

namespace launcher {

// Read-only text the user can select and copy, as tall as its content at the given width. Unlike
// a label it breaks long paths and addresses anywhere instead of pushing the window wider.
class SelectableText final : public QTextEdit {
  Q_OBJECT

 public:
  explicit SelectableText(const QString& text, QWidget* parent = nullptr);

  QString text() const { return toPlainText(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace launcher
