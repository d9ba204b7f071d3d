#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <optional>

#include "app/platform/http/http_response.h"
#include "app/services/download_stall_guard.h"

namespace launcher {

// Watches a download's body with the guard of its request. Silence is not the only stall: a
// trickle that keeps the line busy but brings less than kMinimumProgress in a whole stall window
// would keep the shop waiting for days, so the guard is re-armed only once that much has come.
class DownloadStallMeter {
 public:
  // Starts the count.
  explicit DownloadStallMeter(DownloadStallGuard& guard);
  // Stops the count, so the guard cannot cut off what follows the body.
  ~DownloadStallMeter() { _guard.disarm(); }
  DownloadStallMeter(const DownloadStallMeter&) = delete;
  DownloadStallMeter& operator=(const DownloadStallMeter&) = delete;

  // The next piece of the body; a read the guard cut off fails as the stall it was.
  QCoro::Task<std::optional<QByteArray>> read(HttpBodyStream& body, qint64 maxBytes);
  // Counts bytes that arrived and were taken care of.
  void received(qint64 bytes);

  // At least this much within every stall window (60 s in the product: ~1 KB/s).
  static constexpr qint64 kMinimumProgress = 65536;

 private:
  DownloadStallGuard& _guard;
  qint64 _sinceArmed = 0;
};

}  // namespace launcher
