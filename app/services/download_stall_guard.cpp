/*
 * Joins a one-shot timer and the caller's token into one token for the request, keeping a flag for
 * which of them cancelled it.
 */
#include "app/services/download_stall_guard.h"

namespace launcher {

DownloadStallGuard::DownloadStallGuard(const CancelToken& callerToken, std::chrono::milliseconds limit)
    : _limit(limit) {
  _timer.setSingleShot(true);
  _timer.setInterval(limit);
  connect(&_timer, &QTimer::timeout, this, [this] {
    _stalled = true;
    _token.cancel();
  });
  // A cancel signalled before this connection existed would not be delivered, so it is read from
  // the state.
  if (callerToken.isCancelled()) {
    _token.cancel();
  } else {
    connect(callerToken.signal(), &CancelSignal::cancelled, this, [this] {
      _timer.stop();
      _token.cancel();
    });
  }
}

TimeLimitFailure DownloadStallGuard::failure() const {
  // Divided as a double to keep fractions: 1500 ms gives "1.5".
  const QString seconds = QString::number(static_cast<double>(_limit.count()) / 1000.0);
  return TimeLimitFailure(QStringLiteral("下载停滞超过 %1 秒").arg(seconds), _limit);
}

void DownloadStallGuard::rethrowAsStall() const {
  if (_stalled) throw failure();
  throw;
}

}  // namespace launcher
