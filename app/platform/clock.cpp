/*
 * Reads local system time, and shares one lazily built clock instance.
 */
#include "app/platform/clock.h"

namespace launcher {

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

const Clock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace launcher
