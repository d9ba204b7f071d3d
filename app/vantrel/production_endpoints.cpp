/*
 * Supplies the two base URLs set at build time, primary first, and tells whether a host is one of
 * theirs. Hosts are compared whole, ignoring case and outer spaces, so a subdomain does not match.
 */
#include "app/vantrel/production_endpoints.h"

#include <QUrl>

#include "build_settings.h"

namespace vantrel {

QStringList ProductionEndpoints::baseUrls() {
  return {QString::fromUtf8(buildsettings::kPrimaryApiBaseUrl),
          QString::fromUtf8(buildsettings::kFallbackApiBaseUrl)};
}

bool ProductionEndpoints::isProductionHost(const QString& host) {
  const QString wanted = host.trimmed().toLower();
  if (wanted.isEmpty()) return false;
  for (const QString& base : baseUrls()) {
    const QUrl uri(base);
    // Callers may hold either spelling of an internationalised host.
    if (wanted == uri.host().toLower() || wanted == uri.host(QUrl::FullyEncoded).toLower()) {
      return true;
    }
  }
  return false;
}

}  // namespace vantrel
