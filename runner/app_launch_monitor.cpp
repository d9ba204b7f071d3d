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
  engine::EncodableMap notice{{engine::EncodableValue("appName"), engine::EncodableValue(appName)},
                              {engine::EncodableValue("timestamp"), engine::EncodableValue(launchnotice::tickCountMs())}};
  _channel.invokeMethod("onAppLaunched", engine::EncodableValue(std::move(notice)));
}

}  // namespace runner
