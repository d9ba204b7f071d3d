// The reference for the launcher's start: the smallest Qt Widgets program that shows a window
// of the splash's size, ended at its first painted frame, watched by the same probe.
#include <QApplication>
#include <QWidget>

#include "bench/start_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  new bench::StartProbe(true, &app);
  QWidget window;
  window.resize(560, 420);
  window.show();
  return app.exec();
}
