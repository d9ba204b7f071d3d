#pragma once

#include <QHash>
#include <QString>

namespace updateserver {

// How many startup reports one source address may send: a bucket of `burst` reports that refills
// at `perMinute` reports a minute. A shop sends at most two reports per start; the default lets
// some tens of tills behind one address start at once and keeps a single sender from writing more
// than a few reports a minute after that.
struct ReportLimit {
  int burst = 30;
  int perMinute = 6;
};

// One token bucket per address, kept in memory (a restart forgets them).
class ReportLimiter {
 public:
  explicit ReportLimiter(ReportLimit limit = {}) : _limit(limit) {}

  void setLimit(ReportLimit limit);
  ReportLimit limit() const { return _limit; }

  // Takes one report from the address's bucket at nowMs: 0 when the report may be kept, otherwise
  // the whole seconds (at least 1) until the address may send the next one.
  int take(const QString& address, qint64 nowMs);

 private:
  struct Bucket {
    double tokens = 0;
    qint64 atMs = 0;
  };
  double _refilled(const Bucket& bucket, qint64 nowMs) const;

  ReportLimit _limit;
  QHash<QString, Bucket> _buckets;
};

}  // namespace updateserver
