#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace launcher {

class CancelSignal : public QObject {
  Q_OBJECT

 signals:
  void cancelled();
};

// Shared between whoever may cancel and the requests it covers. Cancelling is final; a request
// started with an already cancelled token fails at once.
class CancelToken {
 public:
  CancelToken() : _state(std::make_shared<State>()) {}

  void cancel() {
    if (_state->cancelled) return;
    _state->cancelled = true;
    emit _state->signal.cancelled();
  }
  bool isCancelled() const { return _state->cancelled; }
  // Emits once, when cancel() is first called.
  const CancelSignal* signal() const { return &_state->signal; }

 private:
  struct State {
    bool cancelled = false;
    CancelSignal signal;
  };
  std::shared_ptr<State> _state;
};

}  // namespace launcher
