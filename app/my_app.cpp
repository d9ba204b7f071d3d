#include "app/my_app.h"

#include <QLabel>
#include <QVBoxLayout>

namespace launcher {

MyApp::MyApp(bool updateMode, QWidget* parent) : QWidget(parent), _updateMode(updateMode) {
  setObjectName(QStringLiteral("myApp"));
  setWindowTitle(QStringLiteral("Pellamy"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Pellamy"), this);
  QFont font = title->font();
  font.setPixelSize(22);
  font.setBold(true);
  title->setFont(font);
  auto* note = new QLabel(QStringLiteral("正在准备启动收银端…"), this);
  note->setObjectName(QStringLiteral("placeholderText"));
  layout->addStretch(1);
  layout->addWidget(title, 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  layout->addWidget(note, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

}  // namespace launcher
