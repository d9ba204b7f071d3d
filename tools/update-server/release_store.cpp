/*
 * Keeps the list of releases in a JSON manifest under a root folder and changes it through
 * publish, withdraw and setRollout. Each of these checks the names it was given, takes the lock
 * file, loads the manifest, edits the list in memory and saves it whole, with the lock held until
 * it returns. publish also copies the package, works out the minimum version its offer carries,
 * signs it and adds deltas before saving, so the entry is complete when it is written. staleOffers
 * repeats the minimum calculation later to find releases whose recorded value no longer fits the
 * list.
 */
#include "tools/update-server/release_store.h"

#include "tools/update-server/endpoint_document.h"
#include "tools/update-server/release_deltas.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <memory>

#include "app/config/app_config.h"
#include "app/models/json_record_reader.h"
#include "app/models/version_info.h"
#include "app/platform/sha256.h"
#include "app/platform/zip_reader.h"
#include "app/services/version_cache_service.h"

namespace updateserver {

using launcher::Failure;
using launcher::FormatFailure;

namespace {

constexpr qint64 kCopyChunkBytes = 1024 * 1024;

std::string text(const QString& value) { return value.toStdString(); }

// Accepts 2 and 2.1.0, but not an empty text, "2." or 2.1.0+7, since the build number has a field
// of its own.
bool isVersionText(const QString& value) {
  static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
  return pattern.match(value).hasMatch();
}

// Unlike a release's version, a minimum is a single text, so it may carry its build number after a
// plus sign.
bool isMinimumVersionText(const QString& value) {
  static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*(\\+\\d+)?$"));
  return pattern.match(value).hasMatch();
}

// This only tests the text; publish stores the date as it was typed, without converting it to
// another form or time zone.
bool isIsoDate(const QString& value) {
  if (QDateTime::fromString(value, Qt::ISODateWithMs).isValid()) return true;
  return QDate::fromString(value, Qt::ISODate).isValid();
}

// The launcher starts the program from the root of the installed folder: a package whose files
// sit one folder deeper (a common packing mistake) would install and then never start.
void checkProgramAtRoot(const PublishOptions& options) {
  // Launchers are published for Windows; a development build's program has no suffix.
  const QStringList programs = options.targetApp == kTargetLauncher
                                   ? QStringList{QStringLiteral("launcher.exe"), QStringLiteral("launcher")}
                                   : QStringList{QString::fromLatin1(launcher::AppConfig::kAppExecutableName)};
  // The optional lets the archive be opened inside the try block and still be used after it.
  std::optional<launcher::ZipReader> reader;
  try {
    reader.emplace(options.packagePath);
  } catch (const std::exception& e) {
    // Every shop would download it only to refuse it when unpacking.
    throw UsageFailure(QStringLiteral("the package is not a readable ZIP archive (%1): %2")
                           .arg(QString::fromUtf8(e.what()), options.packagePath));
  }
  // Case is ignored, as Windows does when it looks up a file name.
  const auto isProgram = [&programs](const QString& name) {
    for (const QString& program : programs) {
      if (name.compare(program, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
  };
  // Holds a hint for the error message only. For build/launcher.exe the last path section is
  // launcher.exe, so the message can name the folder whose contents should be packed. The first
  // such entry wins, and the search goes on because a program at the root may still follow.
  QString inside;
  for (const launcher::ZipReader::Entry& entry : reader->entries()) {
    if (entry.isDirectory) continue;
    // The whole entry name is compared, so a program with any folder in front of it does not match
    // here.
    if (isProgram(entry.name)) return;
    if (inside.isEmpty() && isProgram(entry.name.section(QLatin1Char('/'), -1))) {
      inside = QStringLiteral(" (it is at %1: pack the contents of that folder, not the folder)").arg(entry.name);
    }
  }
  throw UsageFailure(QStringLiteral("the package has no %1 at its root%2: %3").arg(programs.first(), inside, options.packagePath));
}

// Publish, withdraw and setRollout all pass through this before touching the disk. The target and
// version later become folder names, so limiting them to known words and to digits with dots also
// fixes what those paths can look like.
void checkName(const ReleaseName& name) {
  if (name.root.trimmed().isEmpty()) throw UsageFailure(QStringLiteral("--root is required"));
  if (!isKnownTarget(name.targetApp)) {
    throw UsageFailure(QStringLiteral("--target must be \"pellamy\" or \"launcher\", not \"%1\"")
                           .arg(name.targetApp));
  }
  if (!isVersionText(name.version)) {
    throw UsageFailure(
        QStringLiteral("--version must be numbers separated by dots (like 2.1.0), not \"%1\"; "
                       "give a build number with --build")
            .arg(name.version));
  }
  // An empty build number is valid and means that none was given.
  if (!name.buildNumber.isEmpty() &&
      !QRegularExpression(QStringLiteral("^\\d+$")).match(name.buildNumber).hasMatch()) {
    throw UsageFailure(QStringLiteral("--build must be a whole number (like 7), not \"%1\"")
                           .arg(name.buildNumber));
  }
}

// Checks run from cheap to costly: option texts, then the file's existence and type, and only then
// opening the archive. Badly formed options throw UsageFailure, while a package that is missing or
// is not a regular file throws Failure.
void checkOptions(const PublishOptions& options) {
  checkName({options.root, options.targetApp, options.version, options.buildNumber});
  if (options.minSupportedVersion && !isMinimumVersionText(*options.minSupportedVersion)) {
    throw UsageFailure(QStringLiteral("--min-version must look like 2.0.0 or 2.0.0+5, not \"%1\"")
                           .arg(*options.minSupportedVersion));
  }
  if (options.releaseDate && !isIsoDate(*options.releaseDate)) {
    throw UsageFailure(
        QStringLiteral("--date must be an ISO-8601 date or date-time (like 2026-01-15T08:30:00Z), "
                       "not \"%1\"")
            .arg(*options.releaseDate));
  }
  // A minimum version makes a release mandatory just as forceUpdate does; setRollout applies the
  // same test to the stored release.
  const QString staging = rolloutRefusal(options.rolloutPercent, options.forceUpdate || options.minSupportedVersion,
                                         options.stageMandatory);
  if (!staging.isEmpty()) throw UsageFailure(staging);
  if (options.packagePath.isEmpty()) throw UsageFailure(QStringLiteral("--package is required"));
  const QFileInfo package(options.packagePath);
  if (!package.exists()) {
    throw Failure(QStringLiteral("package file not found: %1").arg(options.packagePath));
  }
  if (!package.isFile()) {
    throw Failure(QStringLiteral("package is not a regular file: %1").arg(options.packagePath));
  }
  // What the launcher can install: a ZIP, or for itself also an installer.
  const QString suffix = package.suffix().toLower();
  const bool installer = options.targetApp == kTargetLauncher && suffix == QLatin1String("exe");
  if (suffix != QLatin1String("zip") && !installer) {
    throw UsageFailure(
        options.targetApp == kTargetLauncher
            ? QStringLiteral("a launcher package must be a .zip or an .exe installer: %1")
                  .arg(options.packagePath)
            : QStringLiteral("a pellamy package must be a .zip archive: %1")
                  .arg(options.packagePath));
  }
  // An installer is not an archive, so only ZIP packages are searched for their program.
  if (suffix == QLatin1String("zip")) checkProgramAtRoot(options);
}

// Describes the stored copy, not the source, so the published size and checksum fit the file under
// the root even if the source changes later.
struct CopiedFile {
  qint64 size = 0;
  QString checksum;
};

// Copies through a temporary file that replaces the target only when complete, hashing the bytes
// that were actually written.
CopiedFile copyAndHash(const QString& from, const QString& to) {
  // The source is opened before the folder is created, so an unreadable package leaves no empty
  // folder behind.
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) {
    throw Failure(QStringLiteral("cannot read the package %1: %2").arg(from, source.errorString()));
  }
  if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
    throw Failure(QStringLiteral("cannot create the folder %1").arg(QFileInfo(to).absolutePath()));
  }
  QSaveFile target(to);
  if (!target.open(QIODevice::WriteOnly)) {
    throw Failure(QStringLiteral("cannot write %1: %2").arg(to, target.errorString()));
  }
  launcher::Sha256 hash;
  CopiedFile copied;
  // The buffer is left unfilled because only the first read bytes of it are hashed and written in
  // each round.
  QByteArray buffer(kCopyChunkBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 read = source.read(buffer.data(), buffer.size());
    // A negative count is an error and zero is the end. Taking both as the end would publish a
    // cut-off package with a checksum that matches it.
    if (read < 0) {
      target.cancelWriting();
      throw Failure(
          QStringLiteral("cannot read the package %1: %2").arg(from, source.errorString()));
    }
    if (read == 0) break;
    hash.update(buffer.constData(), read);
    if (target.write(buffer.constData(), read) != read) {
      target.cancelWriting();
      throw Failure(QStringLiteral("cannot write %1: %2").arg(to, target.errorString()));
    }
    copied.size += read;
  }
  // The file appears under its final name only here, and a false result means that the previous
  // file, if there was one, is still in place.
  if (!target.commit()) {
    throw Failure(QStringLiteral("cannot write %1: %2").arg(to, target.errorString()));
  }
  copied.checksum = hash.hexDigest();
  return copied;
}

QString nowIso(const launcher::Clock& clock) { return clock.now().toUTC().toString(Qt::ISODate); }

// Every change to the manifest holds this lock from its read to its write, so a publish and a
// withdraw at once never lose each other's change.
std::unique_ptr<QLockFile> lockManifest(const QDir& root) {
  // Waits up to 30 seconds for another holder. The lock is released when the returned object is
  // destroyed, so the caller must keep it in a variable until its save is done.
  const QString path = root.filePath(QStringLiteral(".publish.lock"));
  auto lock = std::make_unique<QLockFile>(path);
  if (!lock->tryLock(30'000)) {
    throw Failure(
        QStringLiteral("another publish or withdraw holds %1; try again when it has finished").arg(path));
  }
  return lock;
}

}  // namespace

bool isKnownTarget(const QString& target) {
  return target == kTargetPellamy || target == kTargetLauncher;
}

QString Release::versionKey() const { return launcher::versionKey(version, buildNumber); }

// Optional values that are unset are mostly left out, and fromJson reads a missing key as unset.
// versionKey is written for readers of the file but not read back, because it is derived from
// version and buildNumber.
nlohmann::ordered_json Release::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["targetApp"] = text(targetApp);
  json["version"] = text(version);
  json["buildNumber"] = text(buildNumber);
  json["versionKey"] = text(versionKey());
  json["path"] = text(path);
  json["fileSize"] = static_cast<std::int64_t>(fileSize);
  json["checksum"] = text(checksum);
  json["releaseNotes"] = text(releaseNotes);
  json["releaseDate"] = text(releaseDate);
  json["forceUpdate"] = forceUpdate;
  json["minSupportedVersion"] =
      minSupportedVersion ? nlohmann::ordered_json(text(*minSupportedVersion)) : nullptr;
  // Three states are kept apart: no key means that the minimum was never recorded, null that it
  // was recorded as none, and a text that it was recorded with that value. staleOffers depends on
  // the difference.
  if (offerMinimumSet) {
    json["offerMinSupportedVersion"] = offerMinimum ? nlohmann::ordered_json(text(*offerMinimum)) : nullptr;
  }
  // A full rollout is left out, and reading such an entry leaves the field at its default.
  if (rolloutPercent < 100) json["rolloutPercent"] = rolloutPercent;
  json["publishedAt"] = text(publishedAt);
  if (signature) json["signature"] = text(*signature);
  if (withdrawnAt) json["withdrawnAt"] = text(*withdrawnAt);
  if (withdrawnBy) json["withdrawnBy"] = text(*withdrawnBy);
  if (fileIndexSha256) json["fileIndexSha256"] = text(*fileIndexSha256);
  if (!deltas.isEmpty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ReleaseDelta& delta : deltas) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["baseVersion"] = text(delta.baseVersion);
      entry["path"] = text(delta.path);
      entry["fileSize"] = static_cast<std::int64_t>(delta.fileSize);
      entry["checksum"] = text(delta.checksum);
      if (delta.signature) entry["signature"] = text(*delta.signature);
      list.push_back(std::move(entry));
    }
    json["deltas"] = std::move(list);
  }
  return json;
}

// Reads what toJson writes and also entries that lack the newer keys. A bad value throws, and
// Manifest::load adds the entry's position to the message.
Release Release::fromJson(const nlohmann::json& json) {
  const launcher::JsonRecordReader<nlohmann::json> reader("release", json);
  Release release;
  release.targetApp = reader.requiredString("targetApp");
  release.version = reader.requiredString("version");
  release.buildNumber = reader.requiredString("buildNumber");
  release.path = reader.requiredString("path");
  release.fileSize = reader.requiredInt64("fileSize");
  release.checksum = reader.requiredString("checksum");
  release.releaseNotes = reader.requiredString("releaseNotes");
  release.releaseDate = reader.requiredString("releaseDate");
  release.forceUpdate = reader.requiredBool("forceUpdate");
  release.minSupportedVersion = reader.optionalString("minSupportedVersion");
  // Written by publish since offers carry it; older manifests have no such key.
  release.offerMinimumSet = json.is_object() && json.contains("offerMinSupportedVersion");
  if (release.offerMinimumSet) release.offerMinimum = reader.optionalString("offerMinSupportedVersion");
  if (json.is_object() && json.contains("rolloutPercent")) {
    const std::int64_t percent = reader.requiredInt64("rolloutPercent");
    // The range is checked on the 64-bit value before the cast, since 4294967346 would otherwise
    // typically turn into 50 and pass.
    if (percent < 0 || percent > 100) {
      throw launcher::FormatFailure(QStringLiteral("release: \"rolloutPercent\" must be 0 to 100, not %1").arg(percent));
    }
    release.rolloutPercent = static_cast<int>(percent);
  }
  release.publishedAt = reader.optionalString("publishedAt").value_or(QString());
  release.signature = reader.optionalString("signature");
  release.withdrawnAt = reader.optionalString("withdrawnAt");
  release.withdrawnBy = reader.optionalString("withdrawnBy");
  release.fileIndexSha256 = reader.optionalString("fileIndexSha256");
  // A missing list means no deltas, matching toJson, which does not write an empty one. Anything
  // but an array is refused.
  if (const auto deltas = json.find("deltas"); deltas != json.end()) {
    if (!deltas->is_array()) throw launcher::FormatFailure(QStringLiteral("release: \"deltas\" must be a list"));
    for (const nlohmann::json& entry : *deltas) {
      const launcher::JsonRecordReader<nlohmann::json> delta("release.deltas", entry);
      release.deltas.append({delta.requiredString("baseVersion"), delta.requiredString("path"),
                             delta.requiredInt64("fileSize"), delta.requiredString("checksum"),
                             delta.optionalString("signature")});
    }
  }
  return release;
}

std::optional<QString> offerMinimumFor(const QList<Release>& releases, const QString& target,
                                       const QString& versionKey, const std::optional<QString>& ownMinimum) {
  using launcher::VersionCacheService;
  std::optional<QString> minimum;
  const auto raise = [&minimum](const std::optional<QString>& candidate) {
    // An empty text counts as no minimum, so it neither sets the value nor reaches the comparison.
    if (!candidate || candidate->isEmpty()) return;
    if (!minimum || VersionCacheService::_compareVersions(*candidate, *minimum) > 0) minimum = candidate;
  };
  raise(ownMinimum);
  for (const Release& lower : releases) {
    if (lower.targetApp != target || lower.withdrawnAt) continue;
    // The strict comparison leaves out the release itself, so callers may pass a list that already
    // holds it or an entry it will replace.
    if (VersionCacheService::_compareVersions(lower.versionKey(), versionKey) >= 0) continue;
    raise(lower.minSupportedVersion);
    if (lower.forceUpdate) raise(lower.versionKey());
  }
  return minimum;
}

// A recorded minimum goes stale when a lower release is added, replaced or withdrawn afterwards.
// If 3.0 recorded 2.5 because 2.5 was forced, and 2.5 is then withdrawn, 3.0 is returned together
// with the newly computed value, which may be none.
QList<StaleOffer> staleOffers(const QList<Release>& releases, const QString& target) {
  QList<StaleOffer> stale;
  for (const Release& release : releases) {
    if (release.targetApp != target || release.withdrawnAt || !release.offerMinimumSet) continue;
    const std::optional<QString> now =
        offerMinimumFor(releases, target, release.versionKey(), release.minSupportedVersion);
    // This compares texts, not versions, so 2.0 and 2.0.0 count as different.
    if (now != release.offerMinimum) stale.append({release, now});
  }
  return stale;
}

QString Manifest::filePath(const QString& root) {
  return QDir(root).filePath(QString::fromLatin1(kFileName));
}

Manifest Manifest::load(const QString& root) {
  const QString path = filePath(root);
  QFile file(path);
  // A missing file is an empty manifest, which lets the first publish into a new root work without
  // any setup.
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    throw Failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  }
  const QByteArray bytes = file.readAll();
  // Parsing without exceptions gives a discarded value on bad JSON, which is turned into an error
  // that names the file.
  const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                          nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw FormatFailure(path + QStringLiteral(": not valid JSON"));
  if (!json.is_object() || !json.contains("releases") || !json["releases"].is_array()) {
    throw FormatFailure(path + QStringLiteral(": expected an object with a \"releases\" array"));
  }
  Manifest manifest;
  // Counts from zero, so the position in an error message matches the index in the JSON array.
  int index = 0;
  for (const auto& entry : json["releases"]) {
    try {
      manifest.releases.append(Release::fromJson(entry));
    } catch (const Failure& failure) {
      throw FormatFailure(QStringLiteral("%1: releases[%2]: %3")
                              .arg(path, QString::number(index), failure.message()));
    }
    ++index;
  }
  return manifest;
}

// Writes the whole list, so the caller must hold the lock since its load or it could overwrite
// another change. A short write counts as a failure, and the old manifest then stays as it was.
void Manifest::save(const QString& root) const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["format"] = kFormat;
  json["releases"] = nlohmann::ordered_json::array();
  for (const Release& release : releases) json["releases"].push_back(release.toJson());
  const std::string bytes = json.dump(2) + "\n";

  const QString path = filePath(root);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    throw Failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  }
}

// Adds a release, or replaces the entry with the same target and version key. The manifest is
// saved last, so a new entry is listed only once the files it names are in place.
Release publish(const PublishOptions& options, const launcher::Clock& clock) {
  checkOptions(options);
  // A key that cannot sign fails the publish before the package is copied anywhere.
  if (options.keyFile) signWithKeyFile(*options.keyFile, QByteArrayLiteral("key check"));
  const QDir root(options.root);
  if (!QDir().mkpath(root.absolutePath())) {
    throw Failure(QStringLiteral("cannot create the root folder %1").arg(options.root));
  }

  // Held during the copying and delta building too, so another publish on this root may wait for
  // its full time and then give up.
  const auto lock = lockManifest(root);

  Release release;
  release.targetApp = options.targetApp;
  release.version = options.version;
  release.buildNumber = options.buildNumber;
  // The path is relative to the root, and its target and version folders keep equal file names of
  // different releases apart.
  release.path =
      QStringLiteral("packages/%1/%2/%3")
          .arg(options.targetApp, release.versionKey(), QFileInfo(options.packagePath).fileName());
  release.releaseNotes = options.releaseNotes;
  release.releaseDate = options.releaseDate.value_or(nowIso(clock));
  release.forceUpdate = options.forceUpdate;
  release.minSupportedVersion = options.minSupportedVersion;
  release.rolloutPercent = options.rolloutPercent;
  release.publishedAt = nowIso(clock);

  // Read the manifest first: a damaged one stops the publish before anything is copied.
  Manifest manifest = Manifest::load(root.absolutePath());
  // What the offer carries and the signature covers is what every check of this release will serve.
  release.offerMinimumSet = true;
  // Worked out before the new release joins the list, and before signing, because the signature
  // covers this value.
  release.offerMinimum =
      offerMinimumFor(manifest.releases, release.targetApp, release.versionKey(), release.minSupportedVersion);

  // Must come before signing and before the deltas: both need the final size and checksum, and the
  // index is read from this copy.
  const CopiedFile copied = copyAndHash(options.packagePath, root.filePath(release.path));
  release.fileSize = copied.size;
  release.checksum = copied.checksum;
  // The signature is made from the fields listed here. withdraw and setRollout change none of
  // them, which is why they can save without a key; a change to any of these fields would need a
  // new signature.
  if (options.keyFile) {
    release.signature = signWithKeyFile(*options.keyFile, launcher::offerSigningText({release.targetApp, release.version, release.buildNumber,
                                                                                    release.checksum, release.fileSize,
                                                                                    release.forceUpdate,
                                                                                    release.offerMinimum}));
  }

  addIndexAndDeltas(root, release, manifest.releases, options);

  std::optional<QString> replacedPath;
  // At most one entry is removed. Its path is copied first, because the reference to it is no
  // longer valid after removeAt, and the loop stops there because the later positions have
  // shifted.
  for (qsizetype i = 0; i < manifest.releases.size(); ++i) {
    const Release& old = manifest.releases.at(i);
    if (old.targetApp == release.targetApp && old.versionKey() == release.versionKey()) {
      // With an equal path the new copy has already taken the old file's place, so deleting that
      // path would remove the package just published.
      if (old.path != release.path) replacedPath = old.path;
      manifest.releases.removeAt(i);
      break;
    }
  }
  manifest.releases.append(release);
  manifest.save(root.absolutePath());

  // The replaced release's file is no longer offered; drop it and its folder when empty.
  if (replacedPath && !replacedPath->contains(QLatin1String(".."))) {
    // Deleted only after the save, so a failed save does not leave the old manifest pointing to a
    // file removed here.
    QFile::remove(root.filePath(*replacedPath));
    // rmdir removes only an empty folder, so one that also holds the new package stays.
    root.rmdir(QFileInfo(root.filePath(*replacedPath)).absolutePath());
  }
  return release;
}

// Marks the release as withdrawn but keeps its entry and its files. Higher releases may have
// recorded a minimum that came from it; staleOffers finds those.
WithdrawResult withdraw(const ReleaseName& name, const launcher::Clock& clock, const QString& by) {
  checkName(name);
  const QDir root(name.root);
  // Unlike publish, this does not create the root, so a mistyped folder is reported instead of
  // being read as an empty manifest.
  if (!root.exists()) {
    throw Failure(QStringLiteral("the root folder does not exist: %1").arg(name.root));
  }
  const QString key = launcher::versionKey(name.version, name.buildNumber);
  const auto lock = lockManifest(root);
  Manifest manifest = Manifest::load(root.absolutePath());
  for (Release& release : manifest.releases) {
    if (release.targetApp != name.targetApp || release.versionKey() != key) continue;
    // A second withdrawal keeps the first time and name, saves nothing and tells the caller so
    // through the flag.
    if (release.withdrawnAt) return {release, true};
    release.withdrawnAt = nowIso(clock);
    release.withdrawnBy = by;
    manifest.save(root.absolutePath());
    return {release, false};
  }
  throw UnknownRelease(QStringLiteral("no %1 release %2 in %3")
                           .arg(name.targetApp, key, Manifest::filePath(root.absolutePath())));
}

// Returns the reason for a refusal, or an empty text when the percentage is allowed. For a
// mandatory release 50 is refused unless stageMandatory is set, while 100 is accepted either way;
// for other releases 0 to 100 are all accepted.
QString rolloutRefusal(int percent, bool mandatory, bool stageMandatory) {
  if (percent < 0 || percent > 100) return QStringLiteral("--rollout/--percent must be 0 to 100, not %1").arg(percent);
  if (percent < 100 && mandatory && !stageMandatory) {
    return QStringLiteral(
        "a forced release or one with --min-version goes to every device: the devices left out would be "
        "answered with the release before it, which does not say they must update. Add --stage-mandatory "
        "to stage it anyway");
  }
  return {};
}

// The percentage may go up or down. It is checked only once the release is found, because the
// answer depends on whether that release is mandatory.
RolloutChange setRollout(const ReleaseName& name, int percent, bool stageMandatory) {
  checkName(name);
  const QDir root(name.root);
  if (!root.exists()) throw Failure(QStringLiteral("the root folder does not exist: %1").arg(name.root));
  const QString key = launcher::versionKey(name.version, name.buildNumber);
  const auto lock = lockManifest(root);
  Manifest manifest = Manifest::load(root.absolutePath());
  for (Release& release : manifest.releases) {
    // A withdrawn release is passed over like one that does not match, so asking for it ends in
    // UnknownRelease.
    if (release.targetApp != name.targetApp || release.versionKey() != key || release.withdrawnAt) continue;
    const QString refusal = rolloutRefusal(percent, release.forceUpdate || release.minSupportedVersion.has_value(),
                                           stageMandatory);
    // Thrown before the entry is edited, so a refused change leaves the manifest file untouched.
    if (!refusal.isEmpty()) throw UsageFailure(refusal);
    // Kept before the overwrite so that the result can report both the old and the new percentage.
    const int before = release.rolloutPercent;
    release.rolloutPercent = percent;
    manifest.save(root.absolutePath());
    return {release, before};
  }
  throw UnknownRelease(QStringLiteral("no %1 release %2 that is not withdrawn in %3")
                           .arg(name.targetApp, key, Manifest::filePath(root.absolutePath())));
}

}  // namespace updateserver
