/*
 * Turns update-service answers into records and back, and builds the byte texts that package
 * signatures cover. Reading goes from readResponse() to readVersionInfo() to
 * DeltaOffer::fromJson(), each a template body serving both the sorted and the ordered JSON type.
 * A FormatFailure in the answer or its record reaches the caller, while one inside the delta is
 * caught in readDelta(). The signing texts are made from the parsed fields, so the layout of the
 * received JSON does not affect them.
 */
#include "app/models/version_info.h"

#include <cmath>
#include <limits>

#include "app/models/json_record_reader.h"

namespace launcher {

// Version "1.4.2" with build "7" gives "1.4.2+7"; with an empty build it gives "1.4.2", without a
// trailing plus.
QString versionKey(const QString& version, const QString& buildNumber) {
  return buildNumber.isEmpty() ? version : version + QLatin1Char('+') + buildNumber;
}

namespace {

template <typename Json>
VersionInfo readVersionInfo(const Json& json) {
  const JsonRecordReader<Json> reader("VersionInfo", json);
  VersionInfo info;
  info.version = reader.requiredString("version");
  info.buildNumber = reader.requiredString("buildNumber");
  info.downloadUrl = reader.requiredString("downloadUrl");
  info.fileSize = reader.requiredInt64("fileSize");
  info.releaseNotes = reader.requiredString("releaseNotes");
  info.releaseDate = reader.requiredString("releaseDate");
  info.forceUpdate = reader.requiredBool("forceUpdate");
  info.checksum = reader.requiredString("checksum");
  info.targetApp = reader.requiredString("targetApp");
  info.minSupportedVersion = reader.optionalString("minSupportedVersion");
  // Never a reason to refuse the record by itself: a launcher without a package key ignores it.
  if (const auto it = json.find("signature"); it != json.end() && it->is_string()) {
    // `it` has a type that depends on Json, so the parser needs the word template before get.
    info.signature = QString::fromStdString(it->template get<std::string>());
  }
  // An unreadable delta comes back as nothing and leaves info.delta empty; the fields read above
  // stay as they are.
  if (const auto it = json.find("delta"); it != json.end()) info.delta = DeltaOffer::fromJson(*it);
  return info;
}

template <typename Json>
std::optional<DeltaOffer> readDelta(const Json& json) {
  // The reader is made inside the try too, so a failure on the value as a whole ends the same way
  // as one on a single key. Other exception types still pass through.
  try {
    const JsonRecordReader<Json> reader("DeltaOffer", json);
    DeltaOffer delta;
    delta.baseVersion = reader.requiredString("baseVersion");
    delta.downloadUrl = reader.requiredString("downloadUrl");
    delta.fileSize = reader.requiredInt64("fileSize");
    delta.checksum = reader.requiredString("checksum");
    delta.fileIndexSha256 = reader.requiredString("fileIndexSha256");
    // A signature that is not text is skipped without failing, so the delta is returned with the
    // field unset.
    if (const auto it = json.find("signature"); it != json.end() && it->is_string()) {
      delta.signature = QString::fromStdString(it->template get<std::string>());
    }
    return delta;
  } catch (const FormatFailure&) {
    return std::nullopt;
  }
}

template <typename Json>
UpdateCheckResponse readResponse(const Json& json) {
  const JsonRecordReader<Json> reader("UpdateCheckResponse", json);
  UpdateCheckResponse response;
  response.hasUpdate = reader.requiredBool("hasUpdate");
  // A record that is present must be readable even when hasUpdate is false: {"hasUpdate": false,
  // "versionInfo": {}} throws for the missing keys. With hasUpdate true and no record the read
  // succeeds, and offersUpdate() answers false.
  if (const Json* nested = reader.optionalObject("versionInfo")) {
    response.versionInfo = readVersionInfo(*nested);
  }
  response.message = reader.optionalString("message");
  return response;
}

// Absent text becomes an explicit null, while empty text stays "", so the two remain distinct.
// Both branches name the JSON type because the conditional needs one common type.
nlohmann::ordered_json textOrNull(const std::optional<QString>& text) {
  return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

}  // namespace

VersionInfo VersionInfo::fromJson(const nlohmann::json& json) { return readVersionInfo(json); }
VersionInfo VersionInfo::fromJson(const nlohmann::ordered_json& json) {
  return readVersionInfo(json);
}

nlohmann::ordered_json VersionInfo::toJson() const {
  // ordered_json keeps insertion order, so the order of the assignments below is the order on the
  // wire.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["version"] = version.toStdString();
  json["buildNumber"] = buildNumber.toStdString();
  json["downloadUrl"] = downloadUrl.toStdString();
  json["fileSize"] = static_cast<std::int64_t>(fileSize);
  json["releaseNotes"] = releaseNotes.toStdString();
  json["releaseDate"] = releaseDate.toStdString();
  json["forceUpdate"] = forceUpdate;
  json["checksum"] = checksum.toStdString();
  json["targetApp"] = targetApp.toStdString();
  json["minSupportedVersion"] = textOrNull(minSupportedVersion);
  // Left out when absent, unlike minSupportedVersion, which is written as null.
  if (signature) json["signature"] = signature->toStdString();
  if (delta) json["delta"] = delta->toJson();
  return json;
}

std::optional<DeltaOffer> DeltaOffer::fromJson(const nlohmann::json& json) { return readDelta(json); }
std::optional<DeltaOffer> DeltaOffer::fromJson(const nlohmann::ordered_json& json) { return readDelta(json); }

nlohmann::ordered_json DeltaOffer::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["baseVersion"] = baseVersion.toStdString();
  json["downloadUrl"] = downloadUrl.toStdString();
  json["fileSize"] = static_cast<std::int64_t>(fileSize);
  json["checksum"] = checksum.toStdString();
  json["fileIndexSha256"] = fileIndexSha256.toStdString();
  if (signature) json["signature"] = signature->toStdString();
  return json;
}

// Takes only target, version, build and checksum from the release; its size, forced flag and
// minimum do not change this text. The delta's download address is left out as well, so moving the
// file needs no new signature.
QByteArray deltaSigningText(const OfferSigningFields& release, const DeltaOffer& delta) {
  return QByteArrayLiteral("signed package delta 1\n") + "target=" + release.targetApp.toUtf8() + '\n' +
         "version=" + release.version.toUtf8() + '\n' + "build=" + release.buildNumber.toUtf8() + '\n' +
         "sha256=" + release.checksum.toLower().toUtf8() + '\n' + "base=" + delta.baseVersion.toUtf8() + '\n' +
         "deltaSha256=" + delta.checksum.toLower().toUtf8() + '\n' + "deltaSize=" + QByteArray::number(delta.fileSize) +
         '\n' + "indexSha256=" + delta.fileIndexSha256.toLower().toUtf8() + '\n';
}

QByteArray VersionInfo::signingText(bool signedForceUpdate) const {
  // Filled by position, so the order must match the members of OfferSigningFields. Several
  // neighbours are all QString, and swapping two would still compile but change the signed text.
  return offerSigningText({targetApp, version, buildNumber, checksum, fileSize, signedForceUpdate, minSupportedVersion});
}

// Signer and verifier must produce identical bytes, so line order, names and the final newline are
// all fixed. Checksums "AB12" and "ab12" give the same line. With no minimum the last line is
// still written, as "minSupported=". Download address, release notes and date are not covered.
QByteArray offerSigningText(const OfferSigningFields& offer) {
  return QByteArrayLiteral("signed package offer 2\n") + "target=" + offer.targetApp.toUtf8() + '\n' +
         "version=" + offer.version.toUtf8() + '\n' + "build=" + offer.buildNumber.toUtf8() + '\n' +
         "sha256=" + offer.checksum.toLower().toUtf8() + '\n' + "size=" + QByteArray::number(offer.fileSize) +
         '\n' + "force=" + (offer.forceUpdate ? "true" : "false") + '\n' +
         "minSupported=" + offer.minSupportedVersion.value_or(QString()).toUtf8() + '\n';
}

// Reads neither forceUpdate nor minSupportedVersion, so offers that differ only in those two give
// the same text here.
QByteArray legacyOfferSigningText(const OfferSigningFields& offer) {
  return QByteArrayLiteral("signed package offer 1\n") + "target=" + offer.targetApp.toUtf8() + '\n' +
         "version=" + offer.version.toUtf8() + '\n' + "build=" + offer.buildNumber.toUtf8() + '\n' +
         "sha256=" + offer.checksum.toLower().toUtf8() + '\n' + "size=" + QByteArray::number(offer.fileSize) + '\n';
}

UpdateCheckResponse UpdateCheckResponse::fromJson(const nlohmann::json& json) {
  return readResponse(json);
}
UpdateCheckResponse UpdateCheckResponse::fromJson(const nlohmann::ordered_json& json) {
  return readResponse(json);
}

// All three keys are written each time; an absent record or message becomes null, which fromJson()
// reads back as absent.
nlohmann::ordered_json UpdateCheckResponse::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["hasUpdate"] = hasUpdate;
  json["versionInfo"] = versionInfo ? versionInfo->toJson() : nlohmann::ordered_json(nullptr);
  json["message"] = textOrNull(message);
  return json;
}

}  // namespace launcher
