#pragma once

#include <QTextEdit>

class QMenu;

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

  // The right-click menu in the screens' language; Qt's own would read "Copy" in English when
  // no translation ships beside the program.
  QMenu* _createContextMenu();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace launcher
