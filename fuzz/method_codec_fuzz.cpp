// The channel's binary format: one input read as a value, a method call and a result envelope.
#include "engine/standard_method_codec.h"
#include "fuzz/fuzz_support.h"

using engine::MethodError;
using engine::MethodSuccess;
using engine::StandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes = fuzzsupport::spanOf(data, size);

  // What decodes encodes back to at most as many bytes, and decodes to the same again.
  if (const auto value = StandardMethodCodec::decodeValue(bytes)) {
    const engine::ByteBuffer encoded = StandardMethodCodec::encodeValue(*value);
    FUZZ_CHECK(encoded.size() <= size);
    FUZZ_CHECK(StandardMethodCodec::decodeValue(encoded) == value);
  }

  if (const auto call = StandardMethodCodec::decodeMethodCall(bytes)) {
    const engine::ByteBuffer encoded = StandardMethodCodec::encodeMethodCall(*call);
    FUZZ_CHECK(encoded.size() <= size);
    const auto again = StandardMethodCodec::decodeMethodCall(encoded);
    FUZZ_CHECK(again && again->method == call->method && again->arguments == call->arguments);
  }

  if (const auto envelope = StandardMethodCodec::decodeEnvelope(bytes)) {
    engine::ByteBuffer encoded;
    if (const auto* success = std::get_if<MethodSuccess>(&*envelope)) {
      encoded = StandardMethodCodec::encodeSuccessEnvelope(success->value);
    } else {
      const auto& error = std::get<MethodError>(*envelope);
      encoded = StandardMethodCodec::encodeErrorEnvelope(error.code, error.message, error.details);
    }
    FUZZ_CHECK(encoded.size() <= size);
    const auto again = StandardMethodCodec::decodeEnvelope(encoded);
    FUZZ_CHECK(again.has_value() && again->index() == envelope->index());
    if (const auto* success = std::get_if<MethodSuccess>(&*again)) {
      FUZZ_CHECK(success->value == std::get<MethodSuccess>(*envelope).value);
    } else {
      const auto& before = std::get<MethodError>(*envelope);
      const auto& after = std::get<MethodError>(*again);
      FUZZ_CHECK(after.code == before.code && after.message == before.message && after.details == before.details);
    }
  }
  return 0;
}
