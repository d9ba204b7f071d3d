#pragma once

#include <QString>
#include <optional>

#include "app/models/version_info.h"

namespace launcher {

// The public key that checks package offers: the P-256 point, x and y as Base64 of 32 bytes.
struct PackageKey {
  QString x;
  QString y;
};

// The checksum of an offer travels with its URL in one answer; a signature the publisher made
// offline ties both to the package, so whoever controls an API host cannot offer anything else.
class PackageSignature {
 public:
  PackageSignature() = delete;

  // With a package key, throws FormatFailure saying why unless the offer is for expectedTarget and
  // carries a valid signature of its signing text. Without one, offers are taken as they come.
  static void check(const VersionInfo& offer, const QString& expectedTarget);

  // The key the checks use: the built-in one (LAUNCHER_PACKAGE_KEY_X/Y, nothing when both are
  // empty) unless a test set another, or none.
  static std::optional<PackageKey> key();
  static void _useKeyForTests(std::optional<PackageKey> key);
  static void _resetForTests();
};

}  // namespace launcher
