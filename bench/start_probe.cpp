#include "bench/start_probe.h"

#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <cstdio>

namespace bench {

namespace {

constexpr int kTickMs = 5;

}  // namespace

double millisecondsSinceProcessStart() {
  timespec now{};
  // Set by bench/run just before it executes us: exact, where the kernel's start time below
  // counts in whole clock ticks (10 ms here), more than the difference being measured.
  bool stamped = false;
  const qint64 startedAtNs = qgetenv("BENCH_STARTED_AT_NS").toLongLong(&stamped);
  if (stamped) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec - startedAtNs) / 1e6;
  }
  // Field 22 of /proc/self/stat: the start time in clock ticks since boot.
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 20) return -1;
  const double startSeconds = fields[19].toDouble() / static_cast<double>(sysconf(_SC_CLK_TCK));
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowSeconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  return (nowSeconds - startSeconds) * 1000.0;
}

StartProbe::StartProbe(bool exitAtFirstPaint, QObject* parent)
    : QObject(parent), _exitAtFirstPaint(exitAtFirstPaint) {
  qApp->installEventFilter(this);
  _ticker.setTimerType(Qt::PreciseTimer);
  _ticker.setInterval(kTickMs);
  connect(&_ticker, &QTimer::timeout, this, [this] { _tick(); });
  _ticker.start();
  _sinceLastTick.start();
}

bool StartProbe::eventFilter(QObject* watched, QEvent* event) {
  if (_firstPaintMs < 0 && event->type() == QEvent::Paint) {
    // Whichever widget paints first, the window's first frame is under way.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->isVisible()) {
      // After the paint has run: the frame is drawn when this returns to the loop.
      QTimer::singleShot(0, this, [this] {
        if (_firstPaintMs >= 0) return;
        _firstPaintMs = millisecondsSinceProcessStart();
        _sampleAnonymous();  // a program ended here may never have reached a tick
        std::fprintf(stderr, "first-paint-ms %.1f\n", _firstPaintMs);
        std::fflush(stderr);
        if (_exitAtFirstPaint) qApp->exit(0);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

void StartProbe::_tick() {
  const qint64 late = _sinceLastTick.restart() - kTickMs;
  // At once: the launcher ends without unwinding, so nothing would be said at its end.
  if (late > _longestStallMs) {
    _longestStallMs = late;
    std::fprintf(stderr, "longest-stall-ms %lld\n", static_cast<long long>(_longestStallMs));
    std::fflush(stderr);
  }
  _sampleAnonymous();
}

void StartProbe::_sampleAnonymous() {
  const qint64 anonymous = anonymousKilobytes();
  if (anonymous > _peakAnonymousKb) {
    _peakAnonymousKb = anonymous;
    std::fprintf(stderr, "peak-anon-kb %lld\n", static_cast<long long>(_peakAnonymousKb));
    std::fflush(stderr);
  }
}

qint64 anonymousKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

}  // namespace bench
