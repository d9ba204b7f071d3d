#pragma once

// The launch notice as one Unix datagram: the POSIX stand-in for the two window messages that
// a managed application sends to the "Tarvo_Launcher_Monitor" window on Windows. The runner's
// monitor owns it; the demo application includes it to send, so it stays free of Qt. The names
// and numbers it carries live in runner/launch_notice.h.
//
// Layout, little-endian:
//   byte 0      kind: 1 = copy-data, 2 = window message
//   kind 1      bytes 1..4 data identifier, bytes 5.. payload (the application's name)
//   kind 2      bytes 1..4 message number, nothing after

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/launch_notice.h"

namespace monitorwire {

using Bytes = std::vector<std::uint8_t>;

enum class Kind : std::uint8_t { copyData = 1, windowMessage = 2 };

struct Datagram {
  Kind kind = Kind::copyData;
  // The data identifier of a copy-data notice, the message number of a window message.
  std::uint32_t id = 0;
  // Copy-data bytes exactly as sent; always empty for a window message.
  Bytes payload;

  friend bool operator==(const Datagram&, const Datagram&) = default;
};

namespace detail {
inline void appendUint32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline std::uint32_t readUint32(const Bytes& in, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  return value;
}
}  // namespace detail

inline Bytes encodeCopyData(std::uint32_t id, const Bytes& payload) {
  Bytes out{static_cast<std::uint8_t>(Kind::copyData)};
  detail::appendUint32(out, id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes encodeWindowMessage(std::uint32_t msg) {
  Bytes out{static_cast<std::uint8_t>(Kind::windowMessage)};
  detail::appendUint32(out, msg);
  return out;
}

inline Bytes encode(const Datagram& datagram) {
  return datagram.kind == Kind::copyData ? encodeCopyData(datagram.id, datagram.payload)
                                         : encodeWindowMessage(datagram.id);
}

// nullopt for an unknown kind, a short header, or bytes after a window message.
inline std::optional<Datagram> decode(const Bytes& bytes) {
  if (bytes.size() < 5) return std::nullopt;
  const std::uint32_t id = detail::readUint32(bytes, 1);
  switch (bytes[0]) {
    case static_cast<std::uint8_t>(Kind::copyData):
      return Datagram{Kind::copyData, id, Bytes(bytes.begin() + 5, bytes.end())};
    case static_cast<std::uint8_t>(Kind::windowMessage):
      if (bytes.size() != 5) return std::nullopt;
      return Datagram{Kind::windowMessage, id, {}};
    default:
      return std::nullopt;
  }
}

// The application name a notice reports, with the Windows monitor's rules: copy-data needs the
// launch identifier and at least one byte, and loses exactly one trailing 0 byte; the bare
// message reports launchnotice::kBareNoticeName. nullopt for a notice the monitor ignores.
inline std::optional<std::string> noticeAppName(const Datagram& datagram) {
  if (datagram.kind == Kind::windowMessage) return launchnotice::nameFromMessage(datagram.id);
  return launchnotice::nameFromCopyData(datagram.id, datagram.payload.data(), datagram.payload.size());
}

}  // namespace monitorwire
