#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace bench {

// Watches a Qt program from inside for bench/run, and prints on standard error as it learns:
//   first-paint-ms N      from the program's start to its first painted frame (once)
//   longest-stall-ms N    the longest the event loop was kept from a 5 ms timer (each new most)
//   peak-anon-kb N        the most private (anonymous) resident memory seen at a tick (each new
//                         most): what the program holds itself, without the library and font
//                         pages every process shares
// With exitAtFirstPaint the program ends as soon as that first frame is painted. Peak memory is
// read from outside, by the process that waits for it.
class StartProbe : public QObject {
 public:
  explicit StartProbe(bool exitAtFirstPaint, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _tick();
  void _sampleAnonymous();

  bool _exitAtFirstPaint;
  double _firstPaintMs = -1;
  qint64 _longestStallMs = 0;
  qint64 _peakAnonymousKb = 0;
  QElapsedTimer _sinceLastTick;
  QTimer _ticker;
};

// Milliseconds since this process was executed: exact when bench/stamped.py started it, else
// by the kernel's start time, which counts whole clock ticks.
double millisecondsSinceProcessStart();

// This process's private resident memory now, in KiB (-1 when it cannot be read).
qint64 anonymousKilobytes();

}  // namespace bench
