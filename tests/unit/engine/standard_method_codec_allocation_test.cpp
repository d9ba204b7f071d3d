// How much the decoder allocates for a hostile message, counted by replacing the global
// allocation functions in this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/standard_method_codec.h"

namespace {

std::atomic<bool> counting = false;
std::atomic<std::size_t> liveBytes = 0;
std::atomic<std::size_t> peakBytes = 0;

// Each block carries its size in front, so a release knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  if (counting) {
    const std::size_t now = liveBytes += size;
    std::size_t peak = peakBytes;
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
  }
  return block + kHeader;
}

void release(void* pointer) noexcept {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  if (counting) liveBytes -= std::min<std::size_t>(liveBytes, *reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }

namespace engine {
namespace {

TEST(StandardMethodCodecAllocationTest, NestedListsClaimingTheWholeMessageFailWithoutReservingIt) {
  const uint8_t listTag = StandardMethodCodec::encodeValue(EncodableList{})[0];
  const uint8_t nullTag = StandardMethodCodec::encodeValue(EncodableValue())[0];
  constexpr std::size_t kLevels = 400;
  constexpr std::size_t kFiller = 64 * 1024;
  // Every header claims as many items as bytes are left after it: allowed, since each item
  // takes at least one byte, and a lie only shows once the input runs out.
  ByteBuffer message;
  for (std::size_t level = 0; level < kLevels; ++level) {
    const std::size_t left = (kLevels - level - 1) * 4 + kFiller;
    message.push_back(listTag);
    for (std::size_t value = left; ; value >>= 7) {
      message.push_back(static_cast<uint8_t>((value & 0x7f) | (value >= 0x80 ? 0x80 : 0)));
      if (value < 0x80) break;
    }
    while (message.size() % 4 != 0) message.push_back(nullTag);  // keeps the arithmetic simple
  }
  message.insert(message.end(), kFiller, nullTag);

  liveBytes = 0;
  peakBytes = 0;
  counting = true;
  const auto decoded = StandardMethodCodec::decodeValue(message);
  counting = false;

  EXPECT_FALSE(decoded.has_value());
  // Reserving each claim would take kLevels times the message in values; what the items
  // actually read need stays within a small multiple of it.
  EXPECT_LT(peakBytes.load(), 256 * message.size()) << "message of " << message.size() << " bytes";
}

}  // namespace
}  // namespace engine
