/*
 * Keeps the list of API base URLs, remembers which one is active and moves URLs from one base to
 * another. configure fills two lists in step, the text as written and its parsed form, so an index
 * found in one is valid in the other. Requests read active or attemptOrder, and markAlive moves
 * the active index once a base has answered. Comparisons go through _key or _matches, so letter
 * case in the host or a spelled-out default port makes no difference.
 */
#include "app/vantrel/api_endpoints.h"

#include <QSet>

#include "app/vantrel/download_mirrors.h"

namespace vantrel {
namespace {

int defaultPort(const QString& scheme) {
  const QString lower = scheme.toLower();
  if (lower == QLatin1String("http")) return 80;
  if (lower == QLatin1String("https")) return 443;
  return 0;
}

// An explicit port wins, otherwise the scheme's default counts: an https URL without a port and
// one with 443 both give 443.
int effectivePort(const QUrl& uri) { return uri.port(defaultPort(uri.scheme())); }

// Hosts compare in their ASCII form so an internationalised host has one spelling.
QString lowerHost(const QUrl& uri) { return uri.host(QUrl::FullyEncoded).toLower(); }

QString encodedPath(const QUrl& uri) { return uri.path(QUrl::FullyEncoded); }

}  // namespace

// Blank or unusable entries are dropped, and of entries with the same key the first spelling
// stays. An empty result is allowed and leaves no active URL.
void ApiEndpoints::configure(const QStringList& urls, bool keepActive) {
  // Must be read before the lists are replaced, because the active URL is looked up in them.
  const std::optional<QString> previous = active();

  QStringList kept;
  QList<QUrl> parsed;
  QSet<QString> seen;
  for (const QString& url : urls) {
    const QString normalized = normalize(url);
    if (normalized.isEmpty()) continue;
    const QUrl uri(normalized);
    const QString key = _key(uri);
    if (seen.contains(key)) continue;
    seen.insert(key);
    kept.append(normalized);
    parsed.append(uri);
  }

  _candidates = kept;
  _parsed = parsed;
  // Without an index the first candidate counts as active, which is also the outcome when the
  // former one is no longer listed.
  _activeIndex.reset();

  if (keepActive && previous) {
    // Compared by key, so the active URL is found again even if the new list spells it
    // differently.
    const QString previousKey = _key(QUrl(*previous));
    for (qsizetype i = 0; i < _parsed.size(); ++i) {
      if (_key(_parsed[i]) == previousKey) {
        _activeIndex = i;
        break;
      }
    }
  }
}

std::optional<QString> ApiEndpoints::active() {
  if (_candidates.isEmpty()) return std::nullopt;
  return _candidates.at(_activeIndex.value_or(0));
}

// The active URL comes first, the others keep their configured order: with A, B, C and B active
// the result is B, A, C. It is a new list, so a caller can walk it while the active index changes.
QStringList ApiEndpoints::attemptOrder() {
  const std::optional<QString> current = active();
  if (!current) return {};
  QStringList order{*current};
  for (const QString& candidate : _candidates) {
    if (candidate != *current) order.append(candidate);
  }
  return order;
}

// A URL that is not a candidate changes nothing. It must equal a candidate's key, path included,
// so a full request URL below a base does not count.
void ApiEndpoints::markAlive(const QString& url) {
  const QString normalized = normalize(url);
  if (normalized.isEmpty()) return;
  const QString key = _key(QUrl(normalized));

  qsizetype found = -1;
  for (qsizetype i = 0; i < _parsed.size(); ++i) {
    if (_key(_parsed[i]) == key) {
      found = i;
      break;
    }
  }
  if (found < 0) return;

  const qsizetype previous = _activeIndex.value_or(0);
  _activeIndex = found;
  // Downloads learn of the answer too, so their next run prefers the same domain.
  DownloadMirrors::markAlive(normalized);

  // A return to the first candidate is silent, and so is a repeated report for the active one.
  if (found > 0 && found != previous && fallbackListener) {
    // The listener may replace itself while it runs; call a copy that outlives that.
    const std::function<void()> listener = fallbackListener;
    listener();
  }
}

// With nested bases, such as paths "/v1" and "/v1/eu", the one configured first wins, not the
// longest.
std::optional<QString> ApiEndpoints::candidateOf(const QUrl& uri) {
  if (uri.scheme().isEmpty() || uri.host().isEmpty()) return std::nullopt;
  for (qsizetype i = 0; i < _parsed.size(); ++i) {
    if (_matches(_parsed[i], uri)) return _candidates.at(i);
  }
  return std::nullopt;
}

std::optional<QString> ApiEndpoints::rebase(const QString& url, const QString& fromBase,
                                            const QString& toBase) {
  const QUrl source(url);
  const QUrl from(fromBase);
  const QUrl to(toBase);
  if (!source.isValid() || !from.isValid() || !to.isValid()) return std::nullopt;
  if (!_matches(from, source)) return std::nullopt;

  // What follows the base path is carried over: with base paths "/v1" and "/v2", "/v1/users"
  // leaves "/users" and becomes "/v2/users".
  const QString rest = encodedPath(source).mid(encodedPath(from).size());

  // Every part goes in encoded, so an escaped "/" or "?" keeps its meaning.
  QUrl moved;
  moved.setScheme(to.scheme());
  moved.setUserInfo(source.userInfo(QUrl::FullyEncoded), QUrl::TolerantMode);
  moved.setHost(to.host(QUrl::FullyEncoded), QUrl::TolerantMode);
  // The port comes from the target alone; a default port is left out of the text.
  if (to.port() != -1 && to.port() != defaultPort(to.scheme())) moved.setPort(to.port());
  moved.setPath(encodedPath(to) + rest, QUrl::TolerantMode);
  if (source.hasQuery()) moved.setQuery(source.query(QUrl::FullyEncoded), QUrl::TolerantMode);
  if (source.hasFragment()) {
    moved.setFragment(source.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
  }
  return moved.toString(QUrl::FullyEncoded);
}

QString ApiEndpoints::normalize(const QString& text) {
  QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  const QUrl uri(trimmed);
  if (!uri.isValid()) return {};
  const QString scheme = uri.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};
  if (uri.host().isEmpty()) return {};
  // The text is kept as written: callers print it and compare it exactly. Blanks between
  // trailing slashes go with them, so the text stays trimmed.
  while (trimmed.endsWith(QLatin1Char('/'))) trimmed = trimmed.chopped(1).trimmed();
  return trimmed;
}

QString ApiEndpoints::_key(const QUrl& uri) {
  return uri.scheme().toLower() + QLatin1String("://") + lowerHost(uri) + QLatin1Char(':') +
         QString::number(effectivePort(uri)) + encodedPath(uri);
}

bool ApiEndpoints::_matches(const QUrl& candidate, const QUrl& uri) {
  if (candidate.scheme().toLower() != uri.scheme().toLower()) return false;
  if (lowerHost(candidate) != lowerHost(uri)) return false;
  if (effectivePort(candidate) != effectivePort(uri)) return false;

  // A base without a path covers the whole host. Otherwise the match must end at a path segment:
  // "/v1" covers "/v1" and "/v1/users" but not "/v10".
  const QString base = encodedPath(candidate);
  if (base.isEmpty()) return true;
  const QString path = encodedPath(uri);
  if (path == base) return true;
  return path.startsWith(base + QLatin1Char('/'));
}

}  // namespace vantrel
