/*
 * Lets a method call be answered at most once. Each public answer method goes through begin(),
 * which admits the first to its protected hook and makes the later ones do nothing.
 * MethodResultFunctions fills the hooks with stored callbacks and skips the empty ones.
 */
#include "engine/method_result.h"

namespace engine {

bool MethodResult::begin() {
  if (_answered) return false;
  // Set before the hook runs, so an answer given from inside the hook is ignored too.
  _answered = true;
  return true;
}

void MethodResult::success(const EncodableValue& value) {
  if (begin()) onSuccess(value);
}

void MethodResult::error(const std::string& code, const std::string& message,
                         const EncodableValue& details) {
  if (begin()) onError(code, message, details);
}

void MethodResult::notImplemented() {
  if (begin()) onNotImplemented();
}

void MethodResult::undecodableReply() {
  if (begin()) onUndecodableReply();
}

void MethodResult::onUndecodableReply() {
  // Calls the hook directly, because begin() has already been used up and error() would be
  // ignored.
  onError(kUndecodableReplyCode, "the reply could not be decoded", EncodableValue());
}

MethodResultFunctions::MethodResultFunctions(Success success, Error error,
                                             NotImplemented notImplemented,
                                             NotImplemented undecodable)
    : _success(std::move(success)),
      _error(std::move(error)),
      _notImplemented(std::move(notImplemented)),
      _undecodable(std::move(undecodable)) {}

void MethodResultFunctions::onSuccess(const EncodableValue& value) {
  if (_success) _success(value);
}

void MethodResultFunctions::onError(const std::string& code, const std::string& message,
                                    const EncodableValue& details) {
  if (_error) _error(code, message, details);
}

void MethodResultFunctions::onNotImplemented() {
  if (_notImplemented) _notImplemented();
}

void MethodResultFunctions::onUndecodableReply() {
  // Without its own callback an undecodable reply still reaches _error, through the base class.
  if (_undecodable)
    _undecodable();
  else
    MethodResult::onUndecodableReply();
}

}  // namespace engine
