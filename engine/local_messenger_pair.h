#pragma once

#include <memory>

#include "engine/binary_messenger.h"

namespace engine {

// Two joined messenger ends in one process: what one end sends reaches the other end's handler
// for that channel. Every delivery and every reply is queued on the Qt event loop of the
// creating thread, as with a real engine's platform channel. A handler that drops its reply
// without calling it answers "no handler". Messages still queued when the pair is destroyed
// are dropped, their reply callbacks with them.
class LocalMessengerPair {
 public:
  LocalMessengerPair();
  ~LocalMessengerPair();
  LocalMessengerPair(const LocalMessengerPair&) = delete;
  LocalMessengerPair& operator=(const LocalMessengerPair&) = delete;

  BinaryMessenger& runnerEnd();
  BinaryMessenger& moduleEnd();

 private:
  class End;
  std::unique_ptr<End> _runner;
  std::unique_ptr<End> _module;
};

}  // namespace engine
