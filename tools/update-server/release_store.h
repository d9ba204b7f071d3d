#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <functional>
#include <optional>

#include "app/platform/clock.h"
#include "app/platform/failure.h"

namespace updateserver {

// A command line or option that cannot work as given (the tool exits with 2, not 1).
class UsageFailure : public launcher::Failure {
 public:
  using Failure::Failure;
};

// The two things the launcher asks about: the cashier client and the launcher itself.
inline const QString kTargetPellamy = QStringLiteral("pellamy");
inline const QString kTargetLauncher = QStringLiteral("launcher");
bool isKnownTarget(const QString& target);

// A delta that makes a release out of an older one of the same target. Manifest key "deltas".
struct ReleaseDelta {
  // The version key it starts from.
  QString baseVersion;
  // Relative to the root, like Release::path.
  QString path;
  qint64 fileSize = 0;
  QString checksum;
  // Over launcher::deltaSigningText, when published with a key.
  std::optional<QString> signature;

  friend bool operator==(const ReleaseDelta&, const ReleaseDelta&) = default;
};

// One published package, as recorded in the manifest.
struct Release {
  QString targetApp;
  QString version;
  QString buildNumber;
  // Relative to the root, "/"-separated: packages/<target>/<versionKey>/<file name>.
  QString path;
  qint64 fileSize = 0;
  // Lower-case hexadecimal SHA-256 of the file.
  QString checksum;
  QString releaseNotes;
  QString releaseDate;
  bool forceUpdate = false;
  // Its own --min-version.
  std::optional<QString> minSupportedVersion;
  // The minimum its offer carries and its signature covers, fixed when it was published (see
  // offerMinimumFor). Manifest key "offerMinSupportedVersion". A release from a manifest written
  // before offers carried it has none (offerMinimumSet false) and is answered as before: forced
  // flag and minimum derived from the releases above the installed version at each check.
  bool offerMinimumSet = false;
  std::optional<QString> offerMinimum;
  // The share of devices, 0 to 100, that are offered it (see rolloutBucket); the others are
  // answered as if it did not exist. Manifest key "rolloutPercent", written below 100 only.
  int rolloutPercent = 100;
  // When the release was published (UTC, ISO-8601); informational.
  QString publishedAt;
  // The publisher's signature over the offer's signing text, when published with a key.
  std::optional<QString> signature;
  // When it was withdrawn (UTC, ISO-8601). A withdrawn release stays listed for history and
  // reports but is never offered and counts for nothing in an answer.
  std::optional<QString> withdrawnAt;
  // Who or what withdrew it: "command line", "dashboard", or the halt rule with the counts that
  // crossed it. Manifest key "withdrawnBy"; none for releases withdrawn before it was recorded.
  std::optional<QString> withdrawnBy;
  // The package's file index ("files.json" beside it) and its SHA-256; none for releases published
  // before indexes were made, or whose package cannot be indexed. Manifest key "fileIndexSha256".
  std::optional<QString> fileIndexSha256;
  // Deltas from older releases, each at most the share of the package that makes one worth it.
  QList<ReleaseDelta> deltas;

  QString versionKey() const;
  nlohmann::ordered_json toJson() const;
  // Throws launcher::FormatFailure naming the key.
  static Release fromJson(const nlohmann::json& json);

  friend bool operator==(const Release&, const Release&) = default;
};

// <root>/manifest.json: every release, in publishing order (a re-published version key moves to
// the end). Written atomically, so a reader sees the old or the new manifest, never half of one.
class Manifest {
 public:
  static constexpr const char* kFileName = "manifest.json";
  static constexpr int kFormat = 1;

  // An empty manifest when the file does not exist; throws launcher::Failure when it cannot be
  // read or does not have the expected form.
  static Manifest load(const QString& root);
  // Throws launcher::Failure when the file cannot be written.
  void save(const QString& root) const;

  static QString filePath(const QString& root);

  QList<Release> releases;
};

struct PublishOptions {
  QString root;
  QString targetApp;
  QString version;
  QString buildNumber;
  QString packagePath;
  bool forceUpdate = false;
  std::optional<QString> minSupportedVersion;
  QString releaseNotes;
  // ISO-8601; now (UTC) when not given.
  std::optional<QString> releaseDate;
  // A P-256 private key (PEM) to sign the offer with; unsigned without one.
  std::optional<QString> keyFile;
  int rolloutPercent = 100;
  // A forced release or one with a minimum is staged only when the operator says so.
  bool stageMandatory = false;
  // Deltas are made from this many of the newest earlier releases of the target.
  int deltaBases = 3;
  // Told one line per delta made or left out, for the operator.
  std::function<void(const QString&)> onDeltaNote;
};

// A delta bigger than this share of the full package is not worth offering.
inline constexpr double kLargestDeltaShare = 0.6;
// The index beside every package.
inline constexpr const char* kFileIndexName = "files.json";

// Checks the options, copies the package under the root while hashing it, and records the
// release in the manifest, replacing an earlier release of the same target and version key.
// Throws UsageFailure for options that cannot work, launcher::Failure for a package that cannot
// be read or a root that cannot be written; the message is for the operator. Publishers take a lock
// file in the root, so two publishes at once do not lose each other's release.
Release publish(const PublishOptions& options,
                const launcher::Clock& clock = launcher::SystemClock::instance());

// The minimum a release of `target` at `versionKey` is offered and signed with: the highest, by the
// launcher's version rule, of its own minimum, the minimums of the lower releases of the target
// that are not withdrawn, and the version keys of those of them that are forced (a forced release
// means: everything below it must update). None when there is none of these.
std::optional<QString> offerMinimumFor(const QList<Release>& releases, const QString& target,
                                       const QString& versionKey, const std::optional<QString>& ownMinimum);

// A release whose signed minimum is no longer what publishing it again would give, because a lower
// release was published or withdrawn after it.
struct StaleOffer {
  Release release;
  std::optional<QString> now;
};
// Every such release of the target that is not withdrawn and carries an offer minimum.
QList<StaleOffer> staleOffers(const QList<Release>& releases, const QString& target);

// Names one published release: the target and the version key (version, "+" build).
struct ReleaseName {
  QString root;
  QString targetApp;
  QString version;
  QString buildNumber;
};

// The named release is not in the manifest (exit 1, not a usage error).
class UnknownRelease : public launcher::Failure {
 public:
  using Failure::Failure;
};

struct WithdrawResult {
  Release release;
  // It was withdrawn before; nothing was written.
  bool alreadyWithdrawn = false;
};

// Marks the release withdrawn in the manifest, under the same lock as publish; its package file
// stays. Throws UsageFailure for a name that cannot be a release, UnknownRelease when the
// manifest does not list it, launcher::Failure when the manifest cannot be read or written.
// `by` is recorded as the release's withdrawnBy.
WithdrawResult withdraw(const ReleaseName& name,
                        const launcher::Clock& clock = launcher::SystemClock::instance(),
                        const QString& by = QStringLiteral("command line"));

struct RolloutChange {
  Release release;
  int before = 100;
};

// Sets the share of devices the release is offered to, under the same lock as publish. Throws
// UsageFailure for a percentage outside 0 to 100 or a mandatory release staged without
// stageMandatory, UnknownRelease when the manifest does not list it (or only as withdrawn),
// launcher::Failure when the manifest cannot be read or written.
RolloutChange setRollout(const ReleaseName& name, int percent, bool stageMandatory);

// Why a release cannot be staged as asked; empty when it can.
QString rolloutRefusal(int percent, bool mandatory, bool stageMandatory);

}  // namespace updateserver
