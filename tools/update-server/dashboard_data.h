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

// How far back the chart of starts reaches.
inline constexpr int kDashboardDays = 3;
// How many failed starts and failing devices the page lists.
inline constexpr int kDashboardListLimit = 50;

// The manifest of the root and the store's answers, now. Throws launcher::Failure when either
// cannot be read.
DashboardData readDashboard(const QString& root, ReportStore& store, const QDateTime& now);

}  // namespace updateserver
