/*
 * Receives launch notices as Unix datagrams on the Qt event loop and hands the application name in
 * each accepted one to a callback. create() clears a stale socket, binds the path and attaches a
 * notifier; each wake-up then runs _receive(), which empties the queue, drops datagrams that were
 * cut or came from another user, and decodes the rest. The descriptor stays -1 until create() has
 * succeeded, so the destructor removes only a socket that this object bound.
 */
#include "runner/posix/launch_monitor_socket.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "runner/monitor_datagram.h"

namespace {

// Larger than any notice; a longer datagram is cut and then dropped.
constexpr std::size_t kMaxDatagram = 4096;

}  // namespace

LaunchMonitorSocket::LaunchMonitorSocket(NoticeHandler onNotice) : _onNotice(std::move(onNotice)) {}

LaunchMonitorSocket::~LaunchMonitorSocket() {
  // The notifier watches the descriptor, so it has to go before the descriptor is closed.
  _notifier.reset();
  if (_fd >= 0) {
    ::close(_fd);
    ::unlink(QFile::encodeName(_path).constData());
  }
}

QString LaunchMonitorSocket::defaultPath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return {};
  // Qt makes the runtime folder private to the user, or refuses to hand one out.
  return QDir(folder).filePath(QString::fromLatin1(launchnotice::kMonitorName));
}

bool LaunchMonitorSocket::create() {
  _path = defaultPath();
  const QByteArray path = QFile::encodeName(_path);
  sockaddr_un address{};
  // A path that fills sun_path leaves no room for its closing 0, which the zeroed structure
  // supplies after the copy.
  if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path)) return false;

  // Only a socket may be replaced: a file or link of that name is not ours to remove.
  struct stat existing {};
  if (::lstat(path.constData(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::getuid()) return false;
    ::unlink(path.constData());
  }

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), path.size());
  const int passCredentials = 1;
  // The socket file gets its permissions at bind(), so the mask is narrowed to the owner just for
  // that call; it applies to the whole process and is restored at once.
  const mode_t previousMask = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::umask(previousMask);
  // Without SO_PASSCRED no credentials arrive with a datagram and _receive() would drop every
  // notice, so a failure here counts as having no socket.
  if (!bound || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof(passCredentials)) != 0) {
    ::close(fd);
    if (bound) ::unlink(path.constData());
    return false;
  }
  _fd = fd;
  _notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { _receive(); });
  return true;
}

void LaunchMonitorSocket::_receive() {
  // Several datagrams may be waiting behind one wake-up; the loop reads until recvmsg() reports an
  // error.
  for (;;) {
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t received = ::recvmsg(_fd, &message, MSG_DONTWAIT);
    if (received < 0) return;  // drained (or a transient error: wait for the next wake-up)
    if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) continue;

    bool sameUser = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
        ucred sender{};
        std::memcpy(&sender, CMSG_DATA(header), sizeof(sender));
        sameUser = sender.uid == ::getuid();
      }
    }
    if (!sameUser) continue;

    // decode() judges a datagram by its size, so the unused tail goes first; an empty datagram
    // becomes size 0 and is refused.
    buffer.resize(std::size_t(received));
    const std::optional<monitorwire::Datagram> datagram = monitorwire::decode(buffer);
    if (!datagram) continue;
    if (const std::optional<std::string> name = monitorwire::noticeAppName(*datagram)) _onNotice(*name);
  }
}
