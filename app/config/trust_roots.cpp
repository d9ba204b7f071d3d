/*
 * Fills the trust roots from the build settings; one non-empty coordinate is enough to set a
 * package key.
 */
#include "app/config/trust_roots.h"

#include "build_settings.h"

namespace launcher {

TrustRoots TrustRoots::builtIn() {
  TrustRoots roots;
  const QString x = QString::fromLatin1(buildsettings::kPackageKeyX);
  const QString y = QString::fromLatin1(buildsettings::kPackageKeyY);
  if (!x.isEmpty() || !y.isEmpty()) roots.packageKey = PackageKey{x, y};
  return roots;
}

}  // namespace launcher
