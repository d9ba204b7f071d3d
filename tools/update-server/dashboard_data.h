#pragma once

#include <QDateTime>
#include <QList>

#include "tools/update-server/release_store.h"
#include "tools/update-server/report_store.h"

namespace updateserver {

// Everything the /admin page shows, read at one moment from the manifest and the report store.
struct DashboardData {
  QDateTime now;
  // Every release in the manifest, withdrawn ones (with who withdrew them: halts) included.
  QList<Release> releases;
  QList<VersionSummary> versions;
  // The last days, oldest hour first.
  QList<HourlyStarts> hourly;
  QList<FailureKind> failureKinds;
  QList<FailedStart> latestFailures;
  QList<FailedStart> failingDevices;
};

}  // namespace updateserver
