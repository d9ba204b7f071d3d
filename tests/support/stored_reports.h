#pragma once

#include <QList>
#include <QString>
#include <chrono>

#include "tools/update-server/report_store.h"
#include "tools/update-server/update_server.h"

namespace testsupport {

// The startup reports a service on `root` keeps in its default database; with the service given,
// once its queue has stored every report it took.
inline QList<updateserver::StartupReports::Entry> storedReports(const QString& root,
                                                                updateserver::UpdateServer* server = nullptr) {
  if (server) server->reportQueue().waitUntilEmpty(std::chrono::seconds(20));
  return updateserver::ReportStore::open(updateserver::ReportStore::defaultLocation(root))->all();
}

}  // namespace testsupport
