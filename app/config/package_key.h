#pragma once

#include <QString>
#include <optional>

namespace launcher {

// The public key that checks package offers: the P-256 point, x and y as Base64 of 32 bytes.
struct PackageKey {
  QString x;
  QString y;
};

// The key built in (LAUNCHER_PACKAGE_KEY_X/Y); nothing when none was set. Defined alone in its
// own file, so a test program can link its own in its place.
std::optional<PackageKey> builtInPackageKey();

}  // namespace launcher
