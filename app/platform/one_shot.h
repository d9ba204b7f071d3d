#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

namespace launcher {

// Something that happens once, which any number of coroutines may wait for, before or after.
// Waiters resume from the event loop, never inside set().
class OneShot : public QObject {
  Q_OBJECT

 public:
  bool isSet() const { return _set; }
  void set();
  // Completes at once when already set.
  QCoro::Task<> wait();

 signals:
  void fired();

 private:
  bool _set = false;
};

}  // namespace launcher
