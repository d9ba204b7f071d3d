#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>

namespace launcher {

// Lets one coroutine sleep until something happens: connect any signal to poke(), then
// `co_await wakeup.wait()` in a loop that re-checks its condition. The coroutine always resumes
// from the event loop, never inside the poking signal (so it may destroy the sender), and any
// number of pokes before it runs fold into one resume. A poke with nobody waiting is kept for
// the next wait, so none is lost.
class Wakeup : public QObject {
  Q_OBJECT

 public:
  Wakeup();

  class Awaiter {
   public:
    Awaiter(Wakeup& wakeup, std::chrono::milliseconds timeout) : _wakeup(wakeup), _timeout(timeout) {}
    bool await_ready() noexcept { return _wakeup._consumePending(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { _wakeup._suspend(waiting, _timeout); }
    void await_resume() noexcept {}

   private:
    Wakeup& _wakeup;
    std::chrono::milliseconds _timeout;
  };

  // A negative timeout waits until poked.
  Awaiter wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) { return {*this, timeout}; }

 public slots:
  void poke();

 private:
  bool _consumePending();
  void _suspend(std::coroutine_handle<> waiting, std::chrono::milliseconds timeout);
  void _resume();

  std::coroutine_handle<> _waiting;
  bool _pending = false;
  bool _scheduled = false;
  QTimer _timer;
};

}  // namespace launcher
