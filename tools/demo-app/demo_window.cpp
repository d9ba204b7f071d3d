/*
 * Builds a small window with an enlarged bold heading above a word-wrapped status label, which
 * starts blank and is refilled through setStatus.
 */
#include "tools/demo-app/demo_window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace demoapp {

DemoWindow::DemoWindow() {
  setWindowTitle(QStringLiteral("Pellamy 收银端（演示）"));
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("Pellamy 收银端"), this);
  // This is a copy, so the changes show only after setFont.
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setBold(true);
  heading->setFont(font);
  _status = new QLabel(this);
  _status->setObjectName(QStringLiteral("status"));
  _status->setWordWrap(true);
  layout->addWidget(heading);
  layout->addWidget(_status);
  resize(420, 180);
}

void DemoWindow::setStatus(const QString& text) { _status->setText(text); }

}  // namespace demoapp
