#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What the managed application may send to the launch monitor, and which application name each
// notice reports. Shared by the Windows window, the POSIX socket and the stand-in application;
// free of Qt and Win32.
namespace launchnotice {

// The window class on Windows, the socket's file name elsewhere.
inline constexpr char kMonitorName[] = "Tarvo_Launcher_Monitor";
inline constexpr std::uint32_t kCopyDataId = 0x8001;
inline constexpr std::uint32_t kLaunchedMessage = 0x8001;  // WM_APP + 1
inline constexpr char kBareNoticeName[] = "Tarvo";

// A copy-data notice: the bytes as they are, one trailing 0 dropped. Nothing for another
// identifier or an empty payload. The identifier is a ULONG_PTR on Windows: taken at full width,
// so 0x1'0000'8001 is another identifier, not 0x8001.
inline std::optional<std::string> nameFromCopyData(std::uint64_t id, const void* data,
                                                   std::size_t size) {
  if (id != kCopyDataId || data == nullptr || size == 0) return std::nullopt;
  std::string name(static_cast<const char*>(data), size);
  if (name.back() == '\0') name.pop_back();
  return name;
}

// The private message carries no name of its own.
inline std::optional<std::string> nameFromMessage(std::uint32_t message) {
  if (message != kLaunchedMessage) return std::nullopt;
  return std::string(kBareNoticeName);
}

// Milliseconds since the system started (not a calendar time).
std::int64_t tickCountMs();

}  // namespace launchnotice
