#pragma once

#include <chrono>

namespace launcher {

// Every duration that shapes the launcher's behaviour, in one value handed to the services
// that wait. The product uses the defaults; tests hand in short ones.
struct Timings {
  std::chrono::milliseconds launchSignalWait{20000};
  std::chrono::milliseconds readyFilePoll{100};
  std::chrono::milliseconds downloadStallGuard{60000};
  std::chrono::milliseconds progressThrottle{500};
  std::chrono::milliseconds handoffWait{120000};
  std::chrono::milliseconds handoffStep{250};
  std::chrono::milliseconds forcedRestartStep{250};
  int forcedRestartChecks = 20;
  std::chrono::milliseconds updateCountdown{3000};
  std::chrono::milliseconds versionCacheValidity{std::chrono::hours(24)};
  std::chrono::milliseconds selfUpdateCoolDown{std::chrono::hours(24)};
  std::chrono::milliseconds windowCloseCap{2000};
  // A whole version answer; its connect (10 s) and silence (30 s) limits in a row, so only an
  // answer that trickles ends on this one.
  std::chrono::milliseconds checkDeadline{40000};
};

// The values this process runs with: the defaults, unless a test build of the program set
// others before the module started.
inline Timings& processTimings() {
  static Timings timings;
  return timings;
}

}  // namespace launcher
