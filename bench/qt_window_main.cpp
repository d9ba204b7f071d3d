// The reference for the launcher's start: the smallest Qt Widgets program that shows a window
// of the splash's size, ended at its first painted frame, watched by the same probe. With
// --text the window also draws two lines of Chinese, one of them bold, as the splash does: the
// part of a first frame that is the system's fonts, not the launcher.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "bench/start_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  new bench::StartProbe(true, &app);
  QWidget window;
  window.resize(560, 420);
  if (QCoreApplication::arguments().contains(QStringLiteral("--text"))) {
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("Pellamy启动器"), &window);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("正在检查启动器更新"), &window));
  }
  window.show();
  return app.exec();
}
