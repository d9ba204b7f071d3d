#include "app/platform/wakeup.h"

#include <utility>

namespace launcher {

Wakeup::Wakeup() {
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &Wakeup::_resume);
}

void Wakeup::poke() {
  _pending = true;
  if (_scheduled) return;
  _scheduled = true;
  // Dropped by Qt if this object is gone before the event loop gets to it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        _scheduled = false;
        if (_waiting) _resume();
      },
      Qt::QueuedConnection);
}

bool Wakeup::_consumePending() { return std::exchange(_pending, false); }

void Wakeup::_suspend(std::coroutine_handle<> waiting, std::chrono::milliseconds timeout) {
  _waiting = waiting;
  if (timeout.count() >= 0) _timer.start(timeout);
}

void Wakeup::_resume() {
  _timer.stop();
  _pending = false;
  if (std::coroutine_handle<> waiting = std::exchange(_waiting, {})) waiting.resume();
}

}  // namespace launcher
