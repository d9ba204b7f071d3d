#include "engine/method_channel_async.h"

#include <QTimer>
#include <coroutine>
#include <optional>
#include <utility>

namespace engine {

namespace {

// Outlives both the awaiting coroutine and the result, whichever goes first.
struct AwaitState {
  std::optional<MethodReply> reply;
  std::coroutine_handle<> waiting;

  void finish(MethodReply value) {
    reply = std::move(value);
    if (auto handle = std::exchange(waiting, {})) handle.resume();
  }
};

class AwaitResult : public MethodResult {
 public:
  explicit AwaitResult(std::shared_ptr<AwaitState> state) : _state(std::move(state)) {}
  ~AwaitResult() override {
    if (answered()) return;
    // Dropped unanswered, maybe while its messenger is being torn down: resume from the
    // event loop rather than inside that teardown.
    QTimer::singleShot(0, [state = _state] {
      state->finish({MethodReply::Kind::notImplemented, {}, {}, {}});
    });
  }

 protected:
  void onSuccess(const EncodableValue& value) override {
    _state->finish({MethodReply::Kind::success, value, {}, {}});
  }
  void onError(const std::string& code, const std::string& message,
               const EncodableValue& details) override {
    _state->finish({MethodReply::Kind::error, details, code, message});
  }
  void onNotImplemented() override {
    _state->finish({MethodReply::Kind::notImplemented, {}, {}, {}});
  }
  void onUndecodableReply() override {
    _state->finish({MethodReply::Kind::undecodable, {}, {}, {}});
  }

 private:
  std::shared_ptr<AwaitState> _state;
};

// Copyable, since the promise type may copy it; all that matters lives in the shared state.
class ReplyAwaiter {
 public:
  ReplyAwaiter(MethodChannel& channel, const std::string& method, const EncodableValue& arguments,
               std::shared_ptr<AwaitState> state)
      : _channel(&channel), _method(&method), _arguments(&arguments), _state(std::move(state)) {}

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> handle) {
    _channel->invokeMethod(*_method, *_arguments, std::make_unique<AwaitResult>(_state));
    if (_state->reply) return false;  // a messenger that answered at once
    _state->waiting = handle;
    return true;
  }

  MethodReply await_resume() { return std::move(*_state->reply); }

 private:
  MethodChannel* _channel;
  const std::string* _method;
  const EncodableValue* _arguments;
  std::shared_ptr<AwaitState> _state;
};

// Lives in the coroutine frame: when the frame is destroyed while the call is out, nothing
// must resume it any more.
struct FrameGuard {
  std::shared_ptr<AwaitState> state;
  ~FrameGuard() { state->waiting = {}; }
};

}  // namespace

QCoro::Task<MethodReply> invokeMethodAsync(MethodChannel& channel, std::string method,
                                           EncodableValue arguments) {
  FrameGuard guard{std::make_shared<AwaitState>()};
  co_return co_await ReplyAwaiter(channel, method, arguments, guard.state);
}

}  // namespace engine
