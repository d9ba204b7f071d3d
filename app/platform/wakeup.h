#pragma once

#include <QObject>

namespace launcher {

// A plain, argument-free signal for coroutines to wait on (qCoro(&wakeup, &Wakeup::fired)).
// Qt signals that carry a private tag argument cannot be awaited directly: the tag would be
// passed on as a null reference.
class Wakeup : public QObject {
  Q_OBJECT

 signals:
  void fired();
};

}  // namespace launcher
