/*
 * Sends a launch notice as one encoded datagram to a Unix socket, with a descriptor opened and
 * closed within the call, and turns a failure into text.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/demo-app/monitor_notice.h"

namespace demoapp {

std::string sendMonitorNotice(const monitorwire::Datagram& notice, const std::string& runtimeFolder) {
  const std::string path = runtimeFolder + "/" + launchnotice::kMonitorName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that just fills sun_path is refused too, because the copy below also takes the
  // terminating zero.
  if (path.size() >= sizeof(address.sun_path)) return "socket path too long: " + path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return std::string("socket: ") + std::strerror(errno);
  const monitorwire::Bytes bytes = monitorwire::encode(notice);
  const ssize_t sent = ::sendto(socketFd, bytes.data(), bytes.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // Saved before close, which may overwrite errno.
  const int sendError = errno;
  ::close(socketFd);
  if (sent != static_cast<ssize_t>(bytes.size())) {
    return "send to " + path + ": " + std::strerror(sendError);
  }
  return {};
}

}  // namespace demoapp
