/*
 * Runs AppLaunchMonitor between two real transports in one process: a method channel on one side
 * and a Unix datagram socket on the other. A test calls startMonitoring, which creates the socket,
 * then sends datagrams to its path and turns the event loop. Accepted notices come back over the
 * channel and are collected in calls. Sending before startMonitoring fails, because nothing is
 * bound to the path yet.
 */
#include "runner/app_launch_monitor.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/local_messenger_pair.h"
#include "engine/method_channel_async.h"
#include "runner/monitor_datagram.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

namespace runner {
namespace {

using namespace std::chrono_literals;

// The module's side of the channel, as the launch service sees it.
class AppLaunchMonitorTest : public ::testing::Test {
 protected:
  // The monitor is a member and so already built when this runs; the runtime folder has to be in
  // place by the first startMonitoring, not by construction. The folder is closed to other users.
  void SetUp() override {
    const QString runtime = env.root() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.set("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // Keeps a copy of each call for the checks and answers it, so the monitor's invocation gets
    // its reply.
    module.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      calls.push_back(call);
      result->success();
    });
  }

  // Runs the event loop until the reply is there, so the monitor has handled the request when this
  // returns.
  engine::MethodReply call(const std::string& method) {
    return testsupport::runTask(engine::invokeMethodAsync(module, method));
  }

  // Sends one datagram from a new, unbound socket. The address is zeroed first, which leaves the
  // copied path terminated. A failing ASSERT leaves this helper but not the test that called it.
  void send(const monitorwire::Bytes& datagram) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(LaunchMonitorSocket::defaultPath());
    std::memcpy(address.sun_path, path.constData(), path.size());
    const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    ASSERT_EQ(sent, ssize_t(datagram.size()));
  }

  // Lets queued deliveries run until n notices arrived or a short while passed.
  void settle(std::size_t n) {
    // Running out of time isn't reported here, so callers check the number of calls themselves.
    QDeadlineTimer deadline(2s);
    while (calls.size() < n && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass after the n-th notice lets a surplus one arrive and be counted.
    QCoreApplication::processEvents();
  }

  // Gives nullopt when the arguments aren't a map or the name is missing or not a string. A found
  // name must come with a 64-bit timestamp. An index past the recorded calls throws, so check the
  // size first.
  std::optional<std::string> appNameOf(std::size_t index) const {
    const auto* map = calls.at(index).arguments.getIf<engine::EncodableMap>();
    if (!map) return std::nullopt;
    const auto name = map->find(engine::EncodableValue("appName"));
    if (name == map->end() || !name->second.getIf<std::string>()) return std::nullopt;
    EXPECT_NE(map->at(engine::EncodableValue("timestamp")).getIf<int64_t>(), nullptr);
    return *name->second.getIf<std::string>();
  }

  static monitorwire::Bytes bytes(const std::string& text) { return monitorwire::Bytes(text.begin(), text.end()); }

  testsupport::TempEnvironment env;
  // Members are built from top to bottom and destroyed in reverse, so the pair exists before the
  // monitor and the channel take their ends of it and outlives both.
  engine::LocalMessengerPair messengers;
  AppLaunchMonitor monitor{messengers.runnerEnd()};
  engine::MethodChannel module{messengers.moduleEnd(), AppLaunchMonitor::kChannelName};
  std::vector<engine::MethodCall> calls;
};

TEST_F(AppLaunchMonitorTest, StartMonitoringOpensOneSocketHoweverOftenItIsCalled) {
  EXPECT_FALSE(QFileInfo::exists(LaunchMonitorSocket::defaultPath()));
  EXPECT_TRUE(call("startMonitoring").isSuccess());
  // Kept to compare addresses: a second start must leave the same receiver in place, not close and
  // reopen the socket.
  const auto* first = monitor.receiver();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(QFileInfo(first->path()).exists());
  EXPECT_EQ(QFileInfo(first->path()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
  EXPECT_TRUE(call("startMonitoring").isSuccess());
  EXPECT_EQ(monitor.receiver(), first);

  // Stopping isn't a known method, and asking for it leaves the socket open.
  EXPECT_EQ(call("stopMonitoring").kind, engine::MethodReply::Kind::notImplemented);
  EXPECT_EQ(monitor.receiver(), first);
}

TEST_F(AppLaunchMonitorTest, PassesEachAcceptedNoticeOnAsOnAppLaunched) {
  ASSERT_TRUE(call("startMonitoring").isSuccess());
  // Six datagrams go out and three count: the first, the second and the last. The others have a
  // different identifier, no payload, or bytes that weren't built by an encoder. The lengths 8 and
  // 9 are spelled out because a string made from the bare literal would end at its first zero.
  send(monitorwire::encodeCopyData(0x8001, bytes(std::string("pellamy\0", 8))));
  send(monitorwire::encodeCopyData(0x8001, bytes(std::string("pellamy\0\0", 9))));
  send(monitorwire::encodeCopyData(0x8000, bytes("pellamy")));
  send(monitorwire::encodeCopyData(0x8001, {}));
  send({9, 1, 2});
  send(monitorwire::encodeWindowMessage(0x8001));
  settle(3);

  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) EXPECT_EQ(c.method, "onAppLaunched");
  EXPECT_EQ(appNameOf(0), "pellamy");
  // Nine bytes were sent and one trailing zero is dropped, so eight remain, the last of them still
  // a zero.
  EXPECT_EQ(appNameOf(1), std::string("pellamy\0", 8));
  EXPECT_EQ(appNameOf(2), "Tarvo");
}

// Only root may send with another user's credentials, which is what this needs.
TEST_F(AppLaunchMonitorTest, NoticeFromAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "forging another sender needs root";
  ASSERT_TRUE(call("startMonitoring").isSuccess());
  const monitorwire::Bytes notice = monitorwire::encodeWindowMessage(0x8001);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(LaunchMonitorSocket::defaultPath());
  std::memcpy(address.sun_path, path.constData(), path.size());
  iovec part{const_cast<std::uint8_t*>(notice.data()), notice.size()};
  // CMSG_FIRSTHDR treats the start of this buffer as a cmsghdr, hence the alignment. CMSG_SPACE
  // counts the padding after the data, while cmsg_len below takes CMSG_LEN, which leaves it out.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof(address);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_CREDENTIALS;
  header->cmsg_len = CMSG_LEN(sizeof(ucred));
  // The process id is our own and the user and group are not. The kernel checks these values
  // against the sender and lets a privileged process claim others.
  const ucred stranger{::getpid(), 65534, 65534};
  std::memcpy(CMSG_DATA(header), &stranger, sizeof(stranger));
  const ssize_t sent = ::sendmsg(fd, &message, 0);
  ::close(fd);
  ASSERT_EQ(sent, ssize_t(notice.size())) << std::strerror(errno);

  send(notice);  // then one from us, to know the first has been dealt with
  settle(1);
  EXPECT_EQ(calls.size(), 1u);
  // Waits for a second notice that should not come, so a passing run spends the full two seconds
  // here.
  settle(2);
  EXPECT_EQ(calls.size(), 1u) << "the stranger's notice must not be passed on";
}

TEST_F(AppLaunchMonitorTest, SocketLeftByACrashedLauncherIsReplaced) {
  const QByteArray path = QFile::encodeName(LaunchMonitorSocket::defaultPath());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), path.size());
  // Binding creates the socket file and closing doesn't remove it. A later bind to the same path
  // fails while the file exists, so startMonitoring has to clear it away first.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);  // the file stays, as after a crash

  ASSERT_TRUE(call("startMonitoring").isSuccess());
  ASSERT_NE(monitor.receiver(), nullptr);
  send(monitorwire::encodeWindowMessage(0x8001));
  settle(1);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(AppLaunchMonitorTest, RefusesToReplaceSomethingThatIsNotASocket) {
  QFile other(LaunchMonitorSocket::defaultPath());
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  // The reply is a success even though no socket was opened; the missing receiver is the sign of
  // it.
  EXPECT_TRUE(call("startMonitoring").isSuccess());
  EXPECT_EQ(monitor.receiver(), nullptr);
  EXPECT_TRUE(QFileInfo(other.fileName()).isFile());
}

}  // namespace
}  // namespace runner
