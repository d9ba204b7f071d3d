#pragma once

#include <QString>
#include <optional>

#include "app/config/trust_roots.h"
#include "app/models/version_info.h"

namespace launcher {

// The checksum of an offer travels with its URL in one answer; a signature the publisher made
// offline ties both to the package, so whoever controls an API host cannot offer anything else.
class PackageSignature {
 public:
  // Without a key, offers are taken as they come.
  explicit PackageSignature(std::optional<PackageKey> key) : _key(std::move(key)) {}

  bool checksOffers() const { return _key.has_value(); }

  // With a key, throws FormatFailure saying why unless the offer is for expectedTarget and carries
  // a valid signature over everything it binds, its forced flag and minimum included. An answer may
  // say forced over a signature that does not, but only while currentVersion is below the signed
  // minimum: that is what the minimum means.
  void check(const VersionInfo& offer, const QString& expectedTarget, const QString& currentVersion) const;
  // Why the offer's delta cannot be trusted, or nothing when it can (or when offers are taken as
  // they come). Checked after check(): the delta's signature binds it to that offer's release.
  std::optional<QString> deltaRefusal(const VersionInfo& offer) const;

 private:
  std::optional<PackageKey> _key;
};

}  // namespace launcher
