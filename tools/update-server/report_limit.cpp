#include "tools/update-server/report_limit.h"

#include <algorithm>
#include <cmath>

namespace updateserver {

namespace {

// Past this many addresses, buckets that have filled up again (the same as no bucket) are dropped,
// so many senders cannot grow the table for ever.
constexpr qsizetype kPruneAbove = 10000;

}  // namespace

void ReportLimiter::setLimit(ReportLimit limit) {
  _limit = limit;
  _buckets.clear();
}

double ReportLimiter::_refilled(const Bucket& bucket, qint64 nowMs) const {
  const qint64 elapsed = std::max<qint64>(0, nowMs - bucket.atMs);
  return std::min<double>(_limit.burst, bucket.tokens + double(elapsed) * _limit.perMinute / 60000.0);
}

int ReportLimiter::take(const QString& address, qint64 nowMs) {
  if (_buckets.size() > kPruneAbove) {
    for (auto it = _buckets.begin(); it != _buckets.end();) {
      it = _refilled(it.value(), nowMs) >= _limit.burst ? _buckets.erase(it) : std::next(it);
    }
  }
  auto found = _buckets.find(address);
  if (found == _buckets.end()) found = _buckets.insert(address, Bucket{double(_limit.burst), nowMs});
  Bucket& bucket = found.value();
  bucket.tokens = _refilled(bucket, nowMs);
  bucket.atMs = nowMs;
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return 0;
  }
  const double seconds = (1.0 - bucket.tokens) * 60.0 / _limit.perMinute;
  return std::max(1, int(std::ceil(seconds)));
}

}  // namespace updateserver
