#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace launcher {

// `version` + "+" + `buildNumber` when the build number is not empty, else `version` alone: the
// text recorded for an installed package and compared by the version rule.
QString versionKey(const QString& version, const QString& buildNumber);

// A smaller download that makes the offered release out of one installed release: its files
// checked one by one against the release's signed file index. Key "delta" of the offer.
struct DeltaOffer {
  // The version key the delta starts from; only an installation of exactly this version uses it.
  QString baseVersion;
  QString downloadUrl;
  qint64 fileSize = 0;
  // SHA-256 of the delta file, lower-case hexadecimal.
  QString checksum;
  // SHA-256 of the new release's file index as the delta carries it.
  QString fileIndexSha256;
  // The publisher's signature over deltaSigningText(); read only when it is text.
  std::optional<QString> signature;

  // Nothing for anything but an object with every key of the right type: a delta is only ever a
  // shortcut, so one that cannot be read is left out rather than failing the offer.
  static std::optional<DeltaOffer> fromJson(const nlohmann::json& json);
  static std::optional<DeltaOffer> fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const DeltaOffer&, const DeltaOffer&) = default;
};

// One package the update service offers. Immutable once read; the keys keep this
// order on the wire.
struct VersionInfo {
  QString version;
  QString buildNumber;
  QString downloadUrl;
  // Bytes; 0 or less means unknown. A fractional JSON number is truncated toward zero.
  qint64 fileSize = 0;
  QString releaseNotes;
  QString releaseDate;
  bool forceUpdate = false;
  // SHA-256 as hexadecimal text, compared without regard to case.
  QString checksum;
  QString targetApp;
  std::optional<QString> minSupportedVersion;
  // The publisher's signature over signingText(): Base64 of r and s (P-256, SHA-256). Read only
  // when it is text; written only when present, after the ten keys.
  std::optional<QString> signature;
  // Written after `signature`, when present.
  std::optional<DeltaOffer> delta;

  QString versionKey() const { return launcher::versionKey(version, buildNumber); }
  // What a publisher signs: everything the offer binds the package to, with the forced flag the
  // publisher set (an answer may say forced where the publisher did not, when the installed
  // version is below the signed minimum).
  QByteArray signingText(bool signedForceUpdate) const;

  // Throws FormatFailure naming the key when a required key is missing or any key has another
  // JSON type (or when the value is not an object at all).
  static VersionInfo fromJson(const nlohmann::json& json);
  static VersionInfo fromJson(const nlohmann::ordered_json& json);
  // All ten keys in order; `minSupportedVersion` null when absent; then `signature` when present.
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

struct OfferSigningFields {
  QString targetApp;
  QString version;
  QString buildNumber;
  QString checksum;
  qint64 fileSize = 0;
  // The release's own flag as published, not one an answer derived from the minimum.
  bool forceUpdate = false;
  // Empty and absent sign alike: neither holds any installed version back.
  std::optional<QString> minSupportedVersion;
};

// The text a package signature covers, one "name=value" line each after a fixed first line;
// the checksum in lower case. The first line keeps it from ever reading as another signed
// document made with the same key, and keeps a signature over the older text (which left the
// forced flag and the minimum out) from ever verifying as one over this text.
QByteArray offerSigningText(const OfferSigningFields& offer);
// What a delta's signature covers: the release it makes (with the full package's checksum, so it
// can never pass for another release's delta) and everything the delta offer names.
QByteArray deltaSigningText(const OfferSigningFields& release, const DeltaOffer& delta);
// The older text, only to tell an operator that a release must be published again.
QByteArray legacyOfferSigningText(const OfferSigningFields& offer);

// The update service's answer to a check.
struct UpdateCheckResponse {
  bool hasUpdate = false;
  // Read only when the key is present and not null.
  std::optional<VersionInfo> versionInfo;
  // Free text from the service; never shown.
  std::optional<QString> message;

  // What callers act on: an update is offered only with a record to go with it.
  bool offersUpdate() const { return hasUpdate && versionInfo.has_value(); }

  static UpdateCheckResponse fromJson(const nlohmann::json& json);
  static UpdateCheckResponse fromJson(const nlohmann::ordered_json& json);
  // "hasUpdate", "versionInfo" (object or null), "message" (text or null), in this order.
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const UpdateCheckResponse&, const UpdateCheckResponse&) = default;
};

}  // namespace launcher
