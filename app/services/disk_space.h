#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/platform/system_tools.h"

namespace launcher {

// Makes sure the drive of a folder can take a package, its unpacked content and the backup an
// installation makes, before the download starts.
class DiskSpace {
 public:
  explicit DiskSpace(SystemTools& tools = SystemTools::platform());

  // Completes when there is room or the free space cannot be read; otherwise raises
  // InsufficientDiskSpaceException. A size of 0 or less (undeclared) is not checked.
  QCoro::Task<> ensureEnoughFor(QString folder, qint64 requiredBytes);
  // The same for exactly `neededBytes` free, for work whose footprint is known.
  QCoro::Task<> ensureFree(QString folder, qint64 neededBytes);

 private:
  QCoro::Task<std::optional<qint64>> _freeBytes(QString folder);
  QCoro::Task<std::optional<qint64>> _windowsFreeBytes(QString folder);
  static QString _driveLabel(const QString& folder);

  SystemTools& _tools;
};

}  // namespace launcher
