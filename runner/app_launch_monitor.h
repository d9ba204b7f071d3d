#pragma once

#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

#ifdef _WIN32
#include "runner/win32/launch_monitor_window.h"
#else
#include "runner/posix/launch_monitor_socket.h"
#endif

namespace runner {

// The native half of the launch handshake: on "startMonitoring" it opens the place where the
// freshly started managed application reports that it is up (the message-only window on
// Windows, a private datagram socket elsewhere), and passes every report on to the module as
// "onAppLaunched".
class AppLaunchMonitor {
 public:
  static constexpr char kChannelName[] = "com.tarvo/app_launch_monitor";

#ifdef _WIN32
  using Receiver = LaunchMonitorWindow;
#else
  using Receiver = LaunchMonitorSocket;
#endif

  explicit AppLaunchMonitor(engine::BinaryMessenger& messenger);
  ~AppLaunchMonitor();

  // Sends "onAppLaunched" with the name and the system's tick count, expecting no answer.
  void publish(const std::string& appName);
  // Set once "startMonitoring" made one; null when it could not.
  const Receiver* receiver() const { return _receiver.get(); }

 private:
  void _handle(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

  // Declared first so it goes last: the receiver must not outlive the channel it reports to.
  engine::MethodChannel _channel;
  std::unique_ptr<Receiver> _receiver;
  bool _started = false;
};

}  // namespace runner
