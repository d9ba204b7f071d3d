#pragma once

#include "app/platform/clock.h"

namespace testsupport {

// A clock that stands still until the test moves it.
class FakeClock final : public launcher::Clock {
 public:
  explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(8, 30), Qt::UTC))
      : _now(std::move(start)) {}

  QDateTime now() const override { return _now; }
  void set(QDateTime at) { _now = std::move(at); }
  void advanceMs(qint64 ms) { _now = _now.addMSecs(ms); }

 private:
  QDateTime _now;
};

}  // namespace testsupport
