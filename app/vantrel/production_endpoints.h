#pragma once

#include <QString>
#include <QStringList>

namespace vantrel {

// The built-in production base URLs: primary first, then fallback.
class ProductionEndpoints {
 public:
  ProductionEndpoints() = delete;

  static QStringList baseUrls();
  static bool isProductionHost(const QString& host);
};

}  // namespace vantrel
