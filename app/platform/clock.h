#pragma once

#include <QDateTime>

namespace launcher {

// Every wall-clock read goes through a Clock so tests can place "now".
class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;
  qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock final : public Clock {
 public:
  QDateTime now() const override;
  // The process-wide clock for code that is not handed one.
  static const Clock& instance();
};

}  // namespace launcher
