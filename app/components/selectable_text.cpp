/*
 * Turns a text edit into a label-like block, with hidden scroll bars, that asks for the height its
 * text needs. heightForWidth measures the content, sizeHint builds on it, and resizeEvent makes
 * the layout ask again.
 */
#include "app/components/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextDocument>
#include <cmath>
#include <memory>

namespace launcher {

namespace {

constexpr int kPreferredWidth = 420;

}  // namespace

SelectableText::SelectableText(const QString& text, QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setAcceptRichText(false);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  document()->setDocumentMargin(0);
  setPlainText(text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int SelectableText::heightForWidth(int width) const {
  // Measured on a clone, because setting a text width on the live document would lay out again
  // what is on screen.
  const std::unique_ptr<QTextDocument> probe(document()->clone());
  probe->setDefaultFont(font());
  // Kept at 1 or more: QTextDocument takes a width of -1 as no limit and would not wrap.
  probe->setTextWidth(std::max(1, width - 2 * frameWidth()));
  return static_cast<int>(std::ceil(probe->size().height())) + 2 * frameWidth();
}

QSize SelectableText::sizeHint() const {
  const int natural = static_cast<int>(std::ceil(document()->idealWidth())) + 2 * frameWidth();
  // The spare pixel keeps rounding from wrapping the last word. A natural width of 200 gives 201,
  // and 600 is capped at 420.
  const int width = std::min(kPreferredWidth, natural + 1);
  return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const {
  return {fontMetrics().height() * 2, fontMetrics().height() + 2 * frameWidth()};
}

// The layout asks for the height at the new width; a stale one would show a scrolled slice.
void SelectableText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  updateGeometry();
  verticalScrollBar()->setValue(0);
}

QMenu* SelectableText::_createContextMenu() {
  auto* menu = new QMenu(this);
  QAction* copyAction = menu->addAction(QStringLiteral("复制"), this, &QTextEdit::copy);
  copyAction->setEnabled(textCursor().hasSelection());
  menu->addAction(QStringLiteral("全选"), this, &QTextEdit::selectAll);
  return menu;
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = _createContextMenu();
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace launcher
