#pragma once

#include <QString>
#include <optional>

#include "app/config/package_key.h"
#include "app/models/version_info.h"

namespace launcher {

// The checksum of an offer travels with its URL in one answer; a signature the publisher made
// offline ties both to the package, so whoever controls an API host cannot offer anything else.
class PackageSignature {
 public:
  PackageSignature() = delete;

  // With a package key, throws FormatFailure saying why unless the offer is for expectedTarget and
  // carries a valid signature of its signing text. Without one, offers are taken as they come.
  static void check(const VersionInfo& offer, const QString& expectedTarget);

  // The key the checks use: the built-in one unless a test set another (or none).
  static std::optional<PackageKey> key();
  static void _useKeyForTests(std::optional<PackageKey> key);
  static void _resetForTests();
};

}  // namespace launcher
