#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace bench {

// Watches a Qt program from inside for bench/run, and prints on standard error as it learns:
//   first-paint-ms N      from the program's start to its first painted frame (once)
//   longest-stall-ms N    the longest the event loop was kept from a 5 ms timer (each new most)
// With exitAtFirstPaint the program ends as soon as that first frame is painted. Peak memory is
// read from outside, by the process that waits for it.
class StartProbe : public QObject {
 public:
  explicit StartProbe(bool exitAtFirstPaint, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _tick();

  bool _exitAtFirstPaint;
  qint64 _firstPaintMs = -1;
  qint64 _longestStallMs = 0;
  QElapsedTimer _sinceLastTick;
  QTimer _ticker;
};

// Milliseconds since this process started, by the system's own clock.
qint64 millisecondsSinceProcessStart();

}  // namespace bench
