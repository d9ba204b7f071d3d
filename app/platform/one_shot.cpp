/*
 * Latches a flag and wakes waiting coroutines by signal; the flag is set before the signal, so a
 * woken waiter leaves its loop.
 */
#include "app/platform/one_shot.h"

#include "app/platform/wakeup.h"

namespace launcher {

void OneShot::set() {
  if (_set) return;
  _set = true;
  emit fired();
}

QCoro::Task<> OneShot::wait() {
  if (_set) co_return;
  Wakeup wakeup;
  connect(this, &OneShot::fired, &wakeup, &Wakeup::poke);
  while (!_set) co_await wakeup.wait();
}

}  // namespace launcher
