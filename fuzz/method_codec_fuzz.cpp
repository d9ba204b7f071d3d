// The channel's binary format: one input read as a value, a method call and a result envelope.
#include <sanitizer/allocator_interface.h>

#include <algorithm>

#include "engine/standard_method_codec.h"
#include "fuzz/fuzz_support.h"

using engine::MethodError;
using engine::MethodSuccess;
using engine::StandardMethodCodec;

namespace {

// The heap a decode holds at its peak, counted through the sanitizer's allocation hooks: a
// message must not make the decoder hold much more than the message itself, whatever its
// headers claim. A crash on a 2 GB allocation needs a big input; the ratio shows on a small one.
constexpr size_t kHeldPerMessageByte = 256;
constexpr size_t kHeldBase = 4096;

thread_local bool counting = false;
size_t liveBytes = 0;
size_t peakBytes = 0;

void onAllocate(const volatile void*, size_t size) {
  if (!counting) return;
  liveBytes += size;
  peakBytes = std::max(peakBytes, liveBytes);
}

void onRelease(const volatile void* pointer) {
  if (!counting || !pointer) return;
  liveBytes -= std::min(liveBytes, __sanitizer_get_allocated_size(pointer));
}

template <typename Decode>
auto decodeWithinBounds(Decode decode, size_t size) {
  liveBytes = 0;
  peakBytes = 0;
  counting = true;
  auto result = decode();
  counting = false;
  if (peakBytes > kHeldPerMessageByte * size + kHeldBase) {
    std::fprintf(stderr, "a message of %zu bytes held %zu bytes while decoding\n", size, peakBytes);
    FUZZ_CHECK(peakBytes <= kHeldPerMessageByte * size + kHeldBase);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onAllocate, onRelease);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes = fuzzsupport::spanOf(data, size);
  const auto value = decodeWithinBounds([&] { return StandardMethodCodec::decodeValue(bytes); }, size);
  const auto call = decodeWithinBounds([&] { return StandardMethodCodec::decodeMethodCall(bytes); }, size);
  const auto envelope = decodeWithinBounds([&] { return StandardMethodCodec::decodeEnvelope(bytes); }, size);

  // What decodes encodes back to at most as many bytes, and decodes to the same again.
  if (value) {
    const engine::ByteBuffer encoded = StandardMethodCodec::encodeValue(*value);
    FUZZ_CHECK(encoded.size() <= size);
    FUZZ_CHECK(StandardMethodCodec::decodeValue(encoded) == value);
  }

  if (call) {
    const engine::ByteBuffer encoded = StandardMethodCodec::encodeMethodCall(*call);
    FUZZ_CHECK(encoded.size() <= size);
    const auto again = StandardMethodCodec::decodeMethodCall(encoded);
    FUZZ_CHECK(again && again->method == call->method && again->arguments == call->arguments);
  }

  if (envelope) {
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
