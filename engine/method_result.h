#pragma once

#include <functional>
#include <string>

#include "engine/encodable_value.h"

namespace engine {

// The answer to one method call. Only the first answer counts; later ones are ignored.
// The base class does nothing on destruction; the result a channel hands to its call handler
// answers "not implemented" when it is destroyed unanswered, so a caller never waits forever.
class MethodResult {
 public:
  virtual ~MethodResult() = default;

  void success(const EncodableValue& value = {});
  void error(const std::string& code, const std::string& message = {},
             const EncodableValue& details = {});
  void notImplemented();
  // The reply came but could not be decoded (only for results of invokeMethod).
  void undecodableReply();

  bool answered() const { return _answered; }

 protected:
  virtual void onSuccess(const EncodableValue& value) = 0;
  virtual void onError(const std::string& code, const std::string& message,
                       const EncodableValue& details) = 0;
  virtual void onNotImplemented() = 0;
  // Defaults to an error with kUndecodableReplyCode.
  virtual void onUndecodableReply();

 private:
  bool begin();
  bool _answered = false;
};

inline constexpr const char* kUndecodableReplyCode = "undecodable_reply";
// Sent back for an incoming call whose bytes do not decode; its handler is not called.
inline constexpr const char* kUndecodableCallCode = "undecodable_call";

// A MethodResult made of callbacks; any of them may be empty.
class MethodResultFunctions : public MethodResult {
 public:
  using Success = std::function<void(const EncodableValue& value)>;
  using Error = std::function<void(const std::string& code, const std::string& message,
                                   const EncodableValue& details)>;
  using NotImplemented = std::function<void()>;

  MethodResultFunctions(Success success, Error error, NotImplemented notImplemented,
                        NotImplemented undecodable = nullptr);

 protected:
  void onSuccess(const EncodableValue& value) override;
  void onError(const std::string& code, const std::string& message,
               const EncodableValue& details) override;
  void onNotImplemented() override;
  void onUndecodableReply() override;

 private:
  Success _success;
  Error _error;
  NotImplemented _notImplemented;
  NotImplemented _undecodable;
};

}  // namespace engine
