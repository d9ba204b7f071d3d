#pragma once

#include <QtGlobal>

namespace launcher {

class HttpTransport;

// The network module's one entry, found by this name. It makes a QtHttpTransport that sends
// `userAgent` (`length` bytes; none: Qt's own); the caller owns it.
inline constexpr char kNetworkModuleEntry[] = "launcher_network_transport";
using NetworkModuleEntry = HttpTransport* (*)(const char* userAgent, qsizetype length);

}  // namespace launcher
