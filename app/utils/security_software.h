#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "app/platform/system_tools.h"

namespace launcher {

// Security products that quarantine fresh downloads or block our folders, named for the
// diagnostic report, and the folders staff should add to such a product's trust list.
class SecuritySoftware {
 public:
  explicit SecuritySoftware(SystemTools& tools = SystemTools::platform());

  // Product names in the order of the process table, each once. Never fails: a listing that
  // cannot be taken is logged and gives no names.
  QCoro::Task<QStringList> running();

  // The download cache, then the install folder. Raises FolderUnavailable as the path
  // accessors do; touches nothing on disk.
  static QStringList trustPaths();

  // The products whose process file name occurs anywhere in the listing, in any case.
  static QStringList productsIn(const QString& listing);

 private:
  SystemTools& _tools;
};

}  // namespace launcher
