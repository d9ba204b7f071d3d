#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

#include "app/platform/failure.h"
#include "app/platform/http/cancel_token.h"

namespace launcher {

// Watches one download request for silence: from sending it to the first byte of the answer,
// and between chunks of the body. The request runs on the guard's own token, which is cancelled
// when the caller's token is or when the silence lasts longer than the limit; stalled() then
// tells the two apart.
class DownloadStallGuard : public QObject {
 public:
  DownloadStallGuard(const CancelToken& callerToken, std::chrono::milliseconds limit);

  const CancelToken& token() const { return _token; }
  // Starts (or restarts) the silence count.
  void arm() { _timer.start(); }
  void disarm() { _timer.stop(); }
  bool stalled() const { return _stalled; }
  // "下载停滞超过 60 秒" for the product's limit.
  TimeLimitFailure failure() const;
  // Called in a handler of the request's failure: a cancel the guard caused is raised as the
  // stall it was, anything else as it came.
  [[noreturn]] void rethrowAsStall() const;

 private:
  CancelToken _token;
  QTimer _timer;
  std::chrono::milliseconds _limit;
  bool _stalled = false;
};

}  // namespace launcher
