/*
 * Decides when a download's byte count is worth reporting, and works out fraction and speed for
 * that report; each report resets the baseline for the next.
 */
#include "app/services/progress_throttle.h"

namespace launcher {

ProgressThrottle::ProgressThrottle(std::chrono::milliseconds interval, qint64 total, qint64 counted)
    : _interval(interval), _total(total), _lastReported(counted) {
  _sinceReport.start();
}

std::optional<DownloadProgress> ProgressThrottle::onReceived(qint64 counted, qint64 elapsedMs) {
  // A total below 1 means unknown, so only the interval counts then.
  if (elapsedMs < _interval.count() && !(_total >= 1 && counted >= _total)) return std::nullopt;
  // 500000 new bytes in 250 ms give 2000000 bytes per second.
  const double speed = elapsedMs > 0 ? static_cast<double>(counted - _lastReported) /
                                           (static_cast<double>(elapsedMs) / 1000.0)
                                     : 0;
  const double fraction =
      _total >= 1 ? static_cast<double>(counted) / static_cast<double>(_total) : 0;
  _sinceReport.restart();
  _lastReported = counted;
  return DownloadProgress(DownloadStatus::downloading, fraction, counted, _total, speed);
}

}  // namespace launcher
