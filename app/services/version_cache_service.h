#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "app/platform/clock.h"
#include "app/platform/preference_store.h"

namespace launcher {

// What the last successful update check said about the newest package, read back from the
// preference store. Only `minSupportedVersion` and `timestamp` take part in decisions.
struct VersionCache {
  QString latestVersion;
  bool forceUpdate = false;
  std::optional<QString> minSupportedVersion;
  // Local date-time of saving, from the stored milliseconds since the epoch.
  QDateTime timestamp;

  // More than 24 hours since `timestamp`: exactly 24 hours is not expired, nor is a timestamp in
  // the future. Without an argument, "now" comes from the clock of the service that read it.
  bool isExpired() const { return isExpired(*_clock); }
  bool isExpired(const Clock& clock) const;

  friend bool operator==(const VersionCache& a, const VersionCache& b) {
    return a.latestVersion == b.latestVersion && a.forceUpdate == b.forceUpdate &&
           a.minSupportedVersion == b.minSupportedVersion && a.timestamp == b.timestamp;
  }

 private:
  friend class VersionCacheService;
  const Clock* _clock = &SystemClock::instance();
};

// The offline rule's memory and the version rule. Keeps no state of its own: every
// call goes to the preference store.
class VersionCacheService {
 public:
  // 24 hours.
  static constexpr qint64 kValidityMs = 86'400'000;

  explicit VersionCacheService(PreferenceStore& store = PreferenceStore::shared(),
                               const Clock& clock = SystemClock::instance())
      : _store(store), _clock(clock) {}

  // Stores {"latestVersion","forceUpdate","minSupportedVersion","timestamp"} as compact JSON,
  // timestamp = now in milliseconds. Throws Failure when the store cannot write its file.
  void saveVersionInfo(const QString& latestVersion, bool forceUpdate,
                       const std::optional<QString>& minSupportedVersion);

  // Nothing when the key is missing or its value does not decode; never fails, logs nothing,
  // and leaves a bad value where it is.
  std::optional<VersionCache> getVersionCache() const;

  // True exactly when a minimum is given and currentVersion is older than it.
  bool shouldForceUpdate(const QString& currentVersion,
                         const std::optional<QString>& minSupportedVersion) const;

  // Optional leading v/V, numeric components split at ".", the build number after "+" as one
  // more component; a piece that is not a plain integer counts as 0.
  static QList<qint64> _parseVersion(const QString& text);
  // -1, 0 or 1; missing components count as 0.
  static int _compareVersions(const QString& a, const QString& b);

 private:
  PreferenceStore& _store;
  const Clock& _clock;
};

}  // namespace launcher
