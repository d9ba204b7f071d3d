/*
 * Carries method calls and their answers over one named messenger channel as encoded bytes. An
 * outgoing call is sent with a callback that decodes the reply into the caller's MethodResult. An
 * incoming message is decoded and given to the installed handler, together with a ReplyResult that
 * encodes whatever answer the handler chooses.
 */
#include "engine/method_channel.h"

#include "engine/standard_method_codec.h"

namespace engine {

namespace {

// The result handed to a call handler: answers go back as envelopes, and an unanswered result
// answers "not implemented" when destroyed.
class ReplyResult : public MethodResult {
 public:
  explicit ReplyResult(BinaryReply reply) : _reply(std::move(reply)) {}
  // This has to happen here and not in the base destructor, where the override and _reply would
  // already be gone. After an earlier answer it has no effect.
  ~ReplyResult() override { notImplemented(); }

 protected:
  void onSuccess(const EncodableValue& value) override {
    send(StandardMethodCodec::encodeSuccessEnvelope(value));
  }
  void onError(const std::string& code, const std::string& message,
               const EncodableValue& details) override {
    send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
  }
  // Sends no bytes at all, which deliverReply on the other side turns back into notImplemented().
  void onNotImplemented() override { send(std::nullopt); }

 private:
  void send(std::optional<ByteBuffer> bytes) {
    // Calling an empty std::function would throw, here possibly out of the destructor.
    if (_reply) _reply(std::move(bytes));
  }
  BinaryReply _reply;
};

void deliverReply(MethodResult& result, const std::optional<ByteBuffer>& reply) {
  // A real envelope has at least its tag byte, so an empty buffer cannot be mistaken for one.
  if (!reply || reply->empty()) {
    result.notImplemented();
    return;
  }
  auto envelope = StandardMethodCodec::decodeEnvelope(*reply);
  if (!envelope) {
    result.undecodableReply();
  } else if (auto* success = std::get_if<MethodSuccess>(&*envelope)) {
    result.success(success->value);
  } else {
    const auto& error = std::get<MethodError>(*envelope);
    result.error(error.code, error.message, error.details);
  }
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : _messenger(messenger), _name(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // A channel that only makes calls must not remove a handler that another object installed under
  // the same name.
  if (_handlerInstalled) _messenger.setMessageHandler(_name, nullptr);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  // Read before the handler is moved into the lambda below, which would leave it unspecified.
  _handlerInstalled = static_cast<bool>(handler);
  if (!handler) {
    _messenger.setMessageHandler(_name, nullptr);
    return;
  }
  // Captures the handler, not the channel, so nothing here refers back to this object.
  _messenger.setMessageHandler(
      _name, [handler = std::move(handler)](const ByteBuffer& message, BinaryReply reply) {
        auto call = StandardMethodCodec::decodeMethodCall(message);
        if (!call) {
          // No ReplyResult exists yet on this path, so the error envelope is sent directly.
          reply(StandardMethodCodec::encodeErrorEnvelope(kUndecodableCallCode,
                                                         "the call could not be decoded"));
          return;
        }
        handler(*call, std::make_unique<ReplyResult>(std::move(reply)));
      });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::unique_ptr<MethodResult> result) {
  auto message = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
  // A null result must not reach deliverReply, which dereferences it.
  if (!result) {
    _messenger.send(_name, std::move(message), nullptr);
    return;
  }
  // std::function needs a copyable callable; the result is shared by its copies.
  std::shared_ptr<MethodResult> shared = std::move(result);
  _messenger.send(_name, std::move(message),
                  [shared](std::optional<ByteBuffer> reply) { deliverReply(*shared, reply); });
}

}  // namespace engine
