/*
 * Reads a millisecond clock that setting the system's date or time does not move.
 */
#include "runner/launch_notice.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace launchnotice {

std::int64_t tickCountMs() {
#ifdef _WIN32
  return static_cast<std::int64_t>(GetTickCount64());
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678901 ns give 12345; the cast makes the multiplication 64-bit.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

}  // namespace launchnotice
