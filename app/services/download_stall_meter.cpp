/*
 * Restarts the guard's timer by bytes received, not by reads completed.
 */
#include "app/services/download_stall_meter.h"

#include "app/platform/http/http_exception.h"

namespace launcher {

DownloadStallMeter::DownloadStallMeter(DownloadStallGuard& guard) : _guard(guard) { _guard.arm(); }

QCoro::Task<std::optional<QByteArray>> DownloadStallMeter::read(HttpBodyStream& body,
                                                                qint64 maxBytes) {
  try {
    co_return co_await body.read(maxBytes);
  } catch (const HttpException&) {
    _guard.rethrowAsStall();
  }
}

void DownloadStallMeter::received(qint64 bytes) {
  _sinceArmed += bytes;
  // Chunks of 40000 and 30000 bytes make 70000 and re-arm; the 4464 over the threshold are
  // dropped, not carried over.
  if (_sinceArmed >= kMinimumProgress) {
    _guard.arm();
    _sinceArmed = 0;
  }
}

}  // namespace launcher
