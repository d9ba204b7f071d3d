/*
 * Turns values, method calls and result envelopes into bytes and back. Writer appends to a buffer
 * and Reader moves a position forward through a span; both call themselves again for the contents
 * of lists and maps. The codec methods at the end fix the order of the parts, and the decoding
 * ones also require the input to end exactly after the last part.
 */
#include "engine/standard_method_codec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace engine {

namespace {

// Wire layout: one type byte, then the payload. Numbers are little-endian; sizes and counts
// are unsigned LEB128 in their shortest form.
enum Tag : uint8_t {
  kNull = 0x00,
  kFalse = 0x01,
  kTrue = 0x02,
  kInt32 = 0x03,
  kInt64 = 0x04,
  kDouble = 0x05,
  kText = 0x06,
  kList = 0x07,
  kMap = 0x08,
};

// These numbers overlap with the value tags, but they stand only in the first byte of an envelope,
// where no value tag is expected.
enum EnvelopeTag : uint8_t { kSuccessEnvelope = 0x00, kErrorEnvelope = 0x01 };

// Holds only a reference, so the buffer must outlive the writer.
class Writer {
 public:
  explicit Writer(ByteBuffer& out) : _out(out) {}

  void byte(uint8_t value) { _out.push_back(value); }

  // Puts out seven bits at a time, lowest first, with the top bit set on every byte but the last.
  // 300 becomes 0xac 0x02, and 0 becomes the single byte 0x00.
  void size(uint64_t value) {
    while (value >= 0x80) {
      _out.push_back(static_cast<uint8_t>(value | 0x80));
      value >>= 7;
    }
    _out.push_back(static_cast<uint8_t>(value));
  }

  template <typename T>
  void fixed(T value) {
    // Works on the unsigned bit pattern, since a double cannot be shifted. The int32_t -2 is
    // 0xfffffffe and goes out as fe ff ff ff.
    auto bits = std::bit_cast<
        std::make_unsigned_t<std::conditional_t<std::is_same_v<T, double>, int64_t, T>>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) _out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }

  void text(const std::string& value) {
    // The length counts bytes, not characters.
    size(value.size());
    _out.insert(_out.end(), value.begin(), value.end());
  }

  void value(const EncodableValue& value) {
    std::visit([this](const auto& v) { write(v); }, static_cast<const EncodableVariant&>(value));
  }

 private:
  void write(std::monostate) { byte(kNull); }
  void write(bool v) { byte(v ? kTrue : kFalse); }
  void write(int64_t v) {
    // The smaller form is used whenever it fits: 2147483647 takes five bytes with its tag,
    // 2147483648 takes nine.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
      byte(kInt32);
      fixed(static_cast<int32_t>(v));
    } else {
      byte(kInt64);
      fixed(v);
    }
  }
  void write(double v) {
    byte(kDouble);
    fixed(v);
  }
  void write(const std::string& v) {
    byte(kText);
    text(v);
  }
  void write(const EncodableList& v) {
    byte(kList);
    size(v.size());
    for (const auto& item : v) value(item);
  }
  void write(const EncodableMap& v) {
    byte(kMap);
    size(v.size());
    // Entries go out in the map's key order, so equal maps give equal bytes.
    for (const auto& [key, item] : v) {
      value(key);
      value(item);
    }
  }

  ByteBuffer& _out;
};

// Every read answers false on malformed input; the caller then gives up on the whole message.
class Reader {
 public:
  // The bytes are not copied and must stay alive while the reader is in use.
  explicit Reader(std::span<const uint8_t> bytes) : _bytes(bytes) {}

  bool atEnd() const { return _pos == _bytes.size(); }
  // Cannot wrap below zero, because each read checks the remaining length before it advances _pos.
  size_t remaining() const { return _bytes.size() - _pos; }

  bool byte(uint8_t& out) {
    if (remaining() < 1) return false;
    out = _bytes[_pos++];
    return true;
  }

  bool size(uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b = 0;
      if (!byte(b)) return false;
      const uint64_t chunk = b & 0x7f;
      // Nine bytes have filled 63 bits by now, so the tenth may add just one more.
      if (shift == 63 && chunk > 1) return false;  // beyond 64 bits
      out |= chunk << shift;
      // A lone 0x00 is a valid zero, while 0x80 0x00 is refused as a longer spelling of it.
      if (!(b & 0x80)) return shift == 0 || b != 0;  // a zero last byte is not the shortest form
    }
    // Reached when the tenth byte still announces another one.
    return false;
  }

  template <typename T>
  bool fixed(T& out) {
    using Bits = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, double>, int64_t, T>>;
    if (remaining() < sizeof(T)) return false;
    Bits bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<Bits>(_bytes[_pos + i]) << (8 * i);
    _pos += sizeof(T);
    out = std::bit_cast<T>(bits);
    return true;
  }

  bool text(std::string& out) {
    uint64_t length = 0;
    // Checked before the bytes are touched, so a false length can neither read past the end nor
    // cause a large allocation.
    if (!size(length) || length > remaining()) return false;
    out.assign(reinterpret_cast<const char*>(_bytes.data() + _pos), length);
    _pos += length;
    return isValidUtf8(out);
  }

  bool value(EncodableValue& out, int depth = 0) {
    // The outermost value has depth 0 and each list or map adds one. The limit bounds the
    // recursion, so deeply nested input fails instead of exhausting the stack.
    if (depth > StandardMethodCodec::kMaxDepth) return false;
    uint8_t tag = 0;
    if (!byte(tag)) return false;
    switch (tag) {
      case kNull:
        out = EncodableValue();
        return true;
      case kFalse:
        out = false;
        return true;
      case kTrue:
        out = true;
        return true;
      case kInt32: {
        int32_t v = 0;
        if (!fixed(v)) return false;
        // Widened to int64_t by the constructor, so callers cannot tell which integer tag was on
        // the wire.
        out = v;
        return true;
      }
      case kInt64: {
        int64_t v = 0;
        if (!fixed(v)) return false;
        out = v;
        return true;
      }
      case kDouble: {
        double v = 0;
        if (!fixed(v)) return false;
        out = v;
        return true;
      }
      case kText: {
        std::string v;
        if (!text(v)) return false;
        out = std::move(v);
        return true;
      }
      case kList: {
        uint64_t count = 0;
        // Each item takes at least one byte, so a count past the input is a lie.
        if (!size(count) || count > remaining()) return false;
        // Grown item by item, never sized by the count: nested headers that each claim the
        // rest of the message would otherwise reserve it again at every level.
        EncodableList list;
        for (uint64_t i = 0; i < count; ++i) {
          // The new item is decoded in place. The reference stays good because the nested call
          // never appends to this list.
          if (!value(list.emplace_back(), depth + 1)) return false;
        }
        out = std::move(list);
        return true;
      }
      case kMap: {
        uint64_t count = 0;
        // An entry needs at least one byte for its key and one for its item, so five remaining
        // bytes allow two entries at most.
        if (!size(count) || count > remaining() / 2) return false;
        EncodableMap map;
        for (uint64_t i = 0; i < count; ++i) {
          EncodableValue key;
          EncodableValue item;
          if (!value(key, depth + 1) || !value(item, depth + 1)) return false;
          // A repeated key fails the whole message instead of silently keeping one of the items.
          // The entries may come in any order.
          if (!map.emplace(std::move(key), std::move(item)).second) return false;
        }
        out = std::move(map);
        return true;
      }
      default:
        return false;
    }
  }

  // For places where the layout demands text: any other kind of value, null included, is refused.
  bool textValue(std::string& out) {
    uint8_t tag = 0;
    return byte(tag) && tag == kText && text(out);
  }

 private:
  std::span<const uint8_t> _bytes;
  size_t _pos = 0;
};

}  // namespace

// Reads each lead byte for the number of continuation bytes and the smallest code point that
// length may encode, then rebuilds the code point and checks it. Empty input is valid.
bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t codePoint = 0;
    uint32_t minimum = 0;
    if ((lead & 0xe0) == 0xc0) {
      extra = 1, codePoint = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, codePoint = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
      return false;  // a stray continuation byte or a lead byte no code point uses
    }
    // The sequence needs extra + 1 bytes. This keeps the loop below inside the input when the text
    // is cut off in the middle of a character.
    if (bytes.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: e2 82 ac starts at 0x2, grows to 0x82 and ends at
      // 0x20ac.
      codePoint = (codePoint << 6) | (next & 0x3f);
    }
    // Refuses overlong forms, such as c0 80 for zero, values beyond Unicode's last code point, and
    // surrogates, which UTF-8 must not contain.
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
      return false;
    i += extra + 1;
  }
  return true;
}

ByteBuffer StandardMethodCodec::encodeValue(const EncodableValue& value) {
  ByteBuffer out;
  Writer(out).value(value);
  return out;
}

std::optional<EncodableValue> StandardMethodCodec::decodeValue(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  EncodableValue value;
  // Bytes left over after a complete value make the decoding fail.
  if (!reader.value(value) || !reader.atEnd()) return std::nullopt;
  return value;
}

ByteBuffer StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  ByteBuffer out;
  Writer writer(out);
  // The name is written as a tagged text value, the form textValue reads back. A call to "a" with
  // null arguments is 06 01 61 00.
  writer.value(EncodableValue(call.method));
  writer.value(call.arguments);
  return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  MethodCall call;
  // The short-circuit order is the wire order, so these reads must not be rearranged.
  if (!reader.textValue(call.method) || !reader.value(call.arguments) || !reader.atEnd())
    return std::nullopt;
  return call;
}

ByteBuffer StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
  ByteBuffer out;
  Writer writer(out);
  // The tag comes first because decodeEnvelope chooses the layout by it. Success with the value
  // true is 00 02.
  writer.byte(kSuccessEnvelope);
  writer.value(value);
  return out;
}

ByteBuffer StandardMethodCodec::encodeErrorEnvelope(const std::string& code,
                                                    const std::string& message,
                                                    const EncodableValue& details) {
  ByteBuffer out;
  Writer writer(out);
  writer.byte(kErrorEnvelope);
  // Code and message are written even when empty, since the decoder expects both before the
  // details.
  writer.value(EncodableValue(code));
  writer.value(EncodableValue(message));
  writer.value(details);
  return out;
}

std::optional<ResultEnvelope> StandardMethodCodec::decodeEnvelope(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  uint8_t tag = 0;
  if (!reader.byte(tag)) return std::nullopt;
  if (tag == kSuccessEnvelope) {
    MethodSuccess success;
    if (!reader.value(success.value) || !reader.atEnd()) return std::nullopt;
    return success;
  }
  if (tag == kErrorEnvelope) {
    MethodError error;
    if (!reader.textValue(error.code) || !reader.textValue(error.message) ||
        !reader.value(error.details) || !reader.atEnd())
      return std::nullopt;
    return error;
  }
  // An unknown envelope tag counts as undecodable.
  return std::nullopt;
}

}  // namespace engine
