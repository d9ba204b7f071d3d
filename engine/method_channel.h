#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_result.h"

namespace engine {

// Method calls over one named channel of a messenger, in StandardMethodCodec.
// The messenger must outlive the channel.
class MethodChannel {
 public:
  using MethodCallHandler =
      std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

  MethodChannel(BinaryMessenger& messenger, std::string name);
  // Removes the handler this channel installed, so the messenger never calls into whatever
  // the handler captured after its owner is gone.
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return _name; }

  // An empty handler removes it; calls then get the "not implemented" answer. A call that
  // does not decode is answered with an error (kUndecodableCallCode) and never reaches it.
  void setMethodCallHandler(MethodCallHandler handler);

  // Without a result the call is sent without a reply handler. The result is answered later
  // from the event loop, never inside this call.
  void invokeMethod(const std::string& method, const EncodableValue& arguments = {},
                    std::unique_ptr<MethodResult> result = nullptr);

 private:
  BinaryMessenger& _messenger;
  std::string _name;
  bool _handlerInstalled = false;
};

}  // namespace engine
