#pragma once

#include <QElapsedTimer>
#include <chrono>
#include <optional>

#include "app/models/download_progress.h"

namespace launcher {

// Turns a download's running byte count into progress reports: at most one per interval, and
// always the one where the total is reached. The speed is measured since the previous report.
class ProgressThrottle {
 public:
  // `counted`: the bytes already there when the download starts, which the speed leaves out.
  ProgressThrottle(std::chrono::milliseconds interval, qint64 total, qint64 counted);

  // The report due now that `counted` bytes are in; nothing when the previous one is too recent.
  std::optional<DownloadProgress> onReceived(qint64 counted) {
    return onReceived(counted, _sinceReport.elapsed());
  }
  // The same, `elapsedMs` after the previous report (or the start).
  std::optional<DownloadProgress> onReceived(qint64 counted, qint64 elapsedMs);

 private:
  std::chrono::milliseconds _interval;
  qint64 _total;
  qint64 _lastReported;
  QElapsedTimer _sinceReport;
};

}  // namespace launcher
