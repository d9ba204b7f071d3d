/*
 * Builds the package key from the build settings; a single non-empty coordinate is still returned
 * as a key.
 */
#include "app/config/package_key.h"

#include "build_settings.h"

namespace launcher {

std::optional<PackageKey> builtInPackageKey() {
  const QString x = QString::fromLatin1(buildsettings::kPackageKeyX);
  const QString y = QString::fromLatin1(buildsettings::kPackageKeyY);
  if (x.isEmpty() && y.isEmpty()) return std::nullopt;
  return PackageKey{x, y};
}

}  // namespace launcher
