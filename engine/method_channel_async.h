#pragma once

#include <QCoro/QCoroTask>
#include <string>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"

namespace engine {

// The outcome of one awaited method call.
struct MethodReply {
  enum class Kind { success, error, notImplemented, undecodable };

  Kind kind = Kind::notImplemented;
  EncodableValue value;  // the success value, or the error's details
  std::string errorCode;
  std::string errorMessage;

  bool isSuccess() const { return kind == Kind::success; }
};

// Sends the call and resumes once it is answered. A call dropped unanswered (its messenger
// went away) resumes as notImplemented. The channel may be destroyed while the call is out.
QCoro::Task<MethodReply> invokeMethodAsync(MethodChannel& channel, std::string method,
                                           EncodableValue arguments = {});

}  // namespace engine
