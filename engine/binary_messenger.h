#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/standard_method_codec.h"

namespace engine {

// The answer to one message. std::nullopt (or no bytes) means nobody handled it, which
// channels read as "not implemented".
using BinaryReply = std::function<void(std::optional<ByteBuffer> reply)>;

// Receives one message on a channel; must call reply exactly once, now or later.
using BinaryMessageHandler = std::function<void(const ByteBuffer& message, BinaryReply reply)>;

// One end of a two-sided message pipe keyed by channel name. Single-threaded: use it from the
// thread that owns it. Delivery and replies are asynchronous; send never runs a handler or a
// reply callback before it returns.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // reply may be empty when the sender wants no answer.
  virtual void send(const std::string& channel, ByteBuffer message,
                    BinaryReply reply = nullptr) = 0;

  // An empty handler removes the channel's handler.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace engine
