#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_call.h"

namespace engine {

using ByteBuffer = std::vector<uint8_t>;

struct MethodSuccess {
  EncodableValue value;
};

struct MethodError {
  std::string code;
  std::string message;
  EncodableValue details;
};

// A decoded answer. "Not implemented" has no envelope: it is the empty reply.
using ResultEnvelope = std::variant<MethodSuccess, MethodError>;

// The one binary format both deliverables speak. Every decoder is strict and answers
// std::nullopt for truncated input, trailing bytes, unknown type bytes, text that is not
// valid UTF-8, duplicate map keys and nesting deeper than kMaxDepth; it never throws.
// Encoders expect valid UTF-8 text; they copy it as it is.
class StandardMethodCodec {
 public:
  static constexpr int kMaxDepth = 512;

  static ByteBuffer encodeValue(const EncodableValue& value);
  static std::optional<EncodableValue> decodeValue(std::span<const uint8_t> bytes);

  static ByteBuffer encodeMethodCall(const MethodCall& call);
  static std::optional<MethodCall> decodeMethodCall(std::span<const uint8_t> bytes);

  static ByteBuffer encodeSuccessEnvelope(const EncodableValue& value = {});
  static ByteBuffer encodeErrorEnvelope(const std::string& code, const std::string& message = {},
                                        const EncodableValue& details = {});
  static std::optional<ResultEnvelope> decodeEnvelope(std::span<const uint8_t> bytes);
};

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool isValidUtf8(std::string_view bytes);

}  // namespace engine
