#include "runner/app_launch_monitor.h"

#include "runner/launch_notice.h"

namespace runner {

AppLaunchMonitor::AppLaunchMonitor(engine::BinaryMessenger& messenger) : _channel(messenger, kChannelName) {
  _channel.setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        _handle(call, std::move(result));
      });
}

AppLaunchMonitor::~AppLaunchMonitor() {
  if (_started) {
    _started = false;
    _receiver.reset();
  }
}

void AppLaunchMonitor::_handle(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
  if (call.method != "startMonitoring") {
    result->notImplemented();
    return;
  }
  if (!_started) {
    // Set before trying: a receiver that cannot be made is not tried again.
    _started = true;
    auto receiver = std::make_unique<Receiver>([this](const std::string& name) { publish(name); });
    if (receiver->create()) _receiver = std::move(receiver);
  }
  result->success();
}

void AppLaunchMonitor::publish(const std::string& appName) {
  // Built in place: a braced list would copy each variant through a temporary pair.
  engine::EncodableMap notice;
  notice.try_emplace(engine::EncodableValue("appName"), appName);
  notice.try_emplace(engine::EncodableValue("timestamp"), launchnotice::tickCountMs());
  _channel.invokeMethod("onAppLaunched", engine::EncodableValue(std::move(notice)));
}

}  // namespace runner
