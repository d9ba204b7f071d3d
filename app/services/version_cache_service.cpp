/*
 * Stores the latest version details as one JSON text in a preference store and compares version
 * strings number by number. Saving stamps the entry with the service's clock; reading checks the
 * fields' types before building a VersionCache, which then measures its own age against a clock
 * passed in. The forced-update decision works only on the two versions its caller supplies and
 * doesn't consult the stored entry.
 */
#include "app/services/version_cache_service.h"

#include <QStringList>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/config/preference_keys.h"
#include "app/platform/failure.h"

namespace launcher {

namespace {

// Plain decimal digits that fit in 64 bits; anything else counts as 0.
qint64 componentValue(QStringView piece) {
  if (piece.isEmpty()) return 0;
  for (const QChar c : piece) {
    // toLongLong alone would accept a sign, so "-1" has to be turned into 0 here.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
  }
  bool ok = false;
  const qint64 value = piece.toLongLong(&ok);
  return ok ? value : 0;
}

// Outside this range (in milliseconds from the epoch) no date-time is representable.
constexpr qint64 kMaxTimestampMs = 8'640'000'000'000'000;

}  // namespace

bool VersionCache::isExpired(const Clock& clock) const {
  // The comparison is strict: an entry exactly kValidityMs old is still valid.
  return timestamp.msecsTo(clock.now()) > VersionCacheService::kValidityMs;
}

void VersionCacheService::saveVersionInfo(const QString& latestVersion, bool forceUpdate,
                                          const std::optional<QString>& minSupportedVersion) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["latestVersion"] = latestVersion.toStdString();
  value["forceUpdate"] = forceUpdate;
  // A missing minimum is written as an explicit null, which getVersionCache reads the same way as
  // an absent key.
  value["minSupportedVersion"] = minSupportedVersion
                                     ? nlohmann::ordered_json(minSupportedVersion->toStdString())
                                     : nlohmann::ordered_json(nullptr);
  value["timestamp"] = static_cast<std::int64_t>(_clock.nowMs());
  const QString text = QString::fromStdString(value.dump());
  if (!_store.setString(preference_keys::kVersionCache.text(), text)) {
    throw Failure(QStringLiteral("版本缓存保存失败：无法写入 ") + _store.filePath());
  }
}

std::optional<VersionCache> VersionCacheService::getVersionCache() const {
  const std::optional<QString> text = _store.getString(preference_keys::kVersionCache.text());
  if (!text) return std::nullopt;
  const std::string bytes = text->toStdString();
  const auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // also covers text that is not JSON (discarded)

  const auto latest = value.find("latestVersion");
  const auto force = value.find("forceUpdate");
  const auto minimum = value.find("minSupportedVersion");
  const auto stamp = value.find("timestamp");
  if (latest == value.end() || !latest->is_string()) return std::nullopt;
  if (force == value.end() || !force->is_boolean()) return std::nullopt;
  // The minimum may be absent or null, but any other non-string type rejects the whole entry.
  if (minimum != value.end() && !minimum->is_null() && !minimum->is_string()) return std::nullopt;
  if (stamp == value.end() || !stamp->is_number_integer()) return std::nullopt;

  qint64 ms = 0;
  // The parser holds non-negative integers as unsigned, so the limit is checked before the cast; a
  // value above the signed 64-bit range could otherwise turn negative.
  if (stamp->is_number_unsigned()) {
    const auto raw = stamp->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(kMaxTimestampMs)) return std::nullopt;
    ms = static_cast<qint64>(raw);
  } else {
    ms = stamp->get<std::int64_t>();
    if (ms > kMaxTimestampMs || ms < -kMaxTimestampMs) return std::nullopt;
  }

  VersionCache cache;
  cache.latestVersion = QString::fromStdString(latest->get<std::string>());
  cache.forceUpdate = force->get<bool>();
  if (minimum != value.end() && minimum->is_string()) {
    cache.minSupportedVersion = QString::fromStdString(minimum->get<std::string>());
  }
  cache.timestamp = QDateTime::fromMSecsSinceEpoch(ms);
  // This is a pointer, not a copy, so the clock must outlive the returned cache.
  cache._clock = &_clock;
  return cache;
}

bool VersionCacheService::shouldForceUpdate(
    const QString& currentVersion, const std::optional<QString>& minSupportedVersion) const {
  // Without a minimum nothing is forced, and a version equal to the minimum passes too.
  if (!minSupportedVersion) return false;
  return _compareVersions(currentVersion, *minSupportedVersion) < 0;
}

// Turns "v1.2.3+45" into [1, 2, 3, 45]; empty text gives [0], because split returns at least one
// piece.
QList<qint64> VersionCacheService::_parseVersion(const QString& text) {
  QString rest = text.trimmed();
  if (rest.startsWith(QLatin1Char('v')) || rest.startsWith(QLatin1Char('V'))) rest.remove(0, 1);

  const QStringList pieces = rest.split(QLatin1Char('+'));
  QList<qint64> parts;
  for (const QString& component : pieces.first().split(QLatin1Char('.'))) {
    parts.append(componentValue(component));
  }
  if (pieces.size() > 1) parts.append(componentValue(pieces.at(1)));
  return parts;
}

int VersionCacheService::_compareVersions(const QString& a, const QString& b) {
  const QList<qint64> left = _parseVersion(a);
  const QList<qint64> right = _parseVersion(b);
  const qsizetype length = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < length; ++i) {
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0", while "1.10" ranks above
    // "1.9" because 10 > 9.
    const qint64 x = i < left.size() ? left.at(i) : 0;
    const qint64 y = i < right.size() ? right.at(i) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace launcher
