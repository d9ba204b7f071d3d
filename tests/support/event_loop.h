#pragma once

#include <QObject>
#include <QTest>
#include <QTimer>
#include <memory>

namespace testsupport {

// Runs the event loop until everything queued before the call has been handled: posted and
// queued calls, zero-delay timers, deferred deletes. A zero-delay timer has to fire `turns`
// times, so each turn is one more full pass over the queue. False if that did not happen in 10 s.
// What a test can then prove not to have happened is what would have come through the queue; a
// timer with a delay of its own is not covered.
[[nodiscard]] inline bool settleEventLoop(int turns = 3) {
  int fired = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&fired] { ++fired; });
  ticker.start();
  // Shared, so a sentinel still waiting after a failed call writes to a live flag.
  auto deleted = std::make_shared<bool>(false);
  auto* sentinel = new QObject;
  QObject::connect(sentinel, &QObject::destroyed, [deleted] { *deleted = true; });
  sentinel->deleteLater();
  return QTest::qWaitFor([&] { return fired >= turns && *deleted; }, 10000);
}

}  // namespace testsupport
