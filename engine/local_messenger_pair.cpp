#include "engine/local_messenger_pair.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <map>

namespace engine {

namespace {

void post(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// Shared by every copy of one reply function: the first call answers, and dropping the last
// copy unanswered answers "no handler", so the sender is never left waiting.
class PendingReply {
 public:
  PendingReply(QPointer<QObject> senderContext, BinaryReply reply)
      : _senderContext(std::move(senderContext)), _reply(std::move(reply)) {}
  ~PendingReply() { answer(std::nullopt); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(std::optional<ByteBuffer> bytes) {
    if (!_reply) return;
    auto reply = std::move(_reply);
    _reply = nullptr;
    if (!_senderContext) return;
    post(_senderContext.data(), [reply = std::move(reply), bytes = std::move(bytes)]() mutable {
      reply(std::move(bytes));
    });
  }

 private:
  QPointer<QObject> _senderContext;
  BinaryReply _reply;
};

}  // namespace

class LocalMessengerPair::End : public BinaryMessenger {
 public:
  void join(End* peer) { _peer = peer; }

  void send(const std::string& channel, ByteBuffer message, BinaryReply reply) override {
    auto pending = std::make_shared<PendingReply>(&_context, std::move(reply));
    End* peer = _peer;
    post(&peer->_context, [peer, channel, message = std::move(message), pending]() mutable {
      peer->deliver(channel, message, std::move(pending));
    });
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (handler)
      _handlers[channel] = std::move(handler);
    else
      _handlers.erase(channel);
  }

 private:
  void deliver(const std::string& channel, const ByteBuffer& message,
               std::shared_ptr<PendingReply> pending) {
    auto found = _handlers.find(channel);
    if (found == _handlers.end()) return;  // dropping pending answers "no handler"
    // A copy, so the handler may replace or remove itself while it runs.
    BinaryMessageHandler handler = found->second;
    handler(message, [pending = std::move(pending)](std::optional<ByteBuffer> bytes) {
      pending->answer(std::move(bytes));
    });
  }

  QObject _context;  // queued work dies with it
  End* _peer = nullptr;
  std::map<std::string, BinaryMessageHandler> _handlers;
};

LocalMessengerPair::LocalMessengerPair()
    : _runner(std::make_unique<End>()), _module(std::make_unique<End>()) {
  _runner->join(_module.get());
  _module->join(_runner.get());
}

LocalMessengerPair::~LocalMessengerPair() = default;

BinaryMessenger& LocalMessengerPair::runnerEnd() { return *_runner; }
BinaryMessenger& LocalMessengerPair::moduleEnd() { return *_module; }

}  // namespace engine
