#include "tools/update-server/dashboard_data.h"

namespace updateserver {

DashboardData readDashboard(const QString& root, ReportStore& store, const QDateTime& now) {
  DashboardData data;
  data.now = now.toUTC();
  data.releases = Manifest::load(root).releases;
  data.versions = store.versions();
  // Whole hours, so the first bar is not a sliver of an hour.
  QDateTime since = data.now.addDays(-kDashboardDays);
  since.setTime(QTime(since.time().hour(), 0));
  data.hourly = store.hourly(since);
  data.failureKinds = store.failureKinds();
  data.latestFailures = store.latestFailures(kDashboardListLimit);
  data.failingDevices = store.failingDevices(kDashboardListLimit);
  return data;
}

}  // namespace updateserver
