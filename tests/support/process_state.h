#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace launcher {
class Clock;
class HttpTransport;
}  // namespace launcher

namespace testsupport {

// Puts the launcher's process-wide registries back as a fresh process has them, and lends the
// endpoint list its transport, clock and log. Only tests and fuzz targets link this: the shipped
// program has no way to reset or bend them.
class ProcessState {
 public:
  ProcessState() = delete;

  // The resolved log file and the disabled flag.
  static void resetLog();
  // The overrides read from arguments and the override file; the endpoint set with them.
  static void resetAppConfig();
  // Opens the shared preference store afresh, in the profile the process has now.
  static void resetPreferences();
  static void resetDownloadMirrors();
  static void resetRemoteEndpoints();

  static void useEndpointListTransport(std::function<std::unique_ptr<launcher::HttpTransport>()> factory);
  static void useEndpointListClock(const launcher::Clock* clock);
  static void useEndpointListLog(std::function<void(const QString&)> sink);
};

}  // namespace testsupport
