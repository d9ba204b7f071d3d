/*
 * Turns one download URL into the same URL on every known root domain and remembers the root that
 * last answered. configureRoots sets the list, candidatesFor swaps the root part of the host, and
 * markAlive moves the preferred root after a success. Until a download or an API answer has set a
 * preference, the root of the active API base URL leads. The list and the preference are static
 * and shared by the whole process.
 */
#include "app/vantrel/download_mirrors.h"

#include <QUrl>

#include "app/platform/http/http_exception.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/production_endpoints.h"
#include "app/vantrel/unreachable.h"

namespace vantrel {
namespace {

const QLatin1String kApiLabel("api.");

// Roots are compared in the ASCII form of the host, lower-cased; unparsable URLs have none.
QString hostOf(const QString& url) {
  const QUrl uri(url);
  if (!uri.isValid()) return {};
  return uri.host(QUrl::FullyEncoded).toLower();
}

}  // namespace

QStringList DownloadMirrors::_roots = DownloadMirrors::builtinRoots();
std::optional<QString> DownloadMirrors::_preferred;

QStringList DownloadMirrors::builtinRoots() {
  QStringList roots;
  for (const QString& base : ProductionEndpoints::baseUrls()) {
    QString root = hostOf(base);
    // "api.a.test" gives the root "a.test"; a host without the label is kept whole, unlike in
    // configureRoots, which skips it.
    if (root.startsWith(kApiLabel)) root.remove(0, kApiLabel.size());
    if (!root.isEmpty() && !roots.contains(root)) roots.append(root);
  }
  return roots;
}

void DownloadMirrors::configureRoots(const QStringList& baseUrls) {
  QStringList roots;
  for (const QString& url : baseUrls) {
    const QString host = hostOf(url);
    if (!host.startsWith(kApiLabel) || host.size() <= kApiLabel.size()) continue;
    const QString root = host.mid(kApiLabel.size());
    // "api." + a single label would make a whole top-level domain a mirror of itself.
    if (root.contains(QLatin1Char('.')) && !roots.contains(root)) roots.append(root);
  }
  // The built-in roots follow the configured ones, so a configured list can add roots and set
  // their order but cannot remove a built-in one.
  for (const QString& root : builtinRoots()) {
    if (!roots.contains(root)) roots.append(root);
  }
  _roots = roots;
  // A preference for a root that has left the list would otherwise still be put first by
  // _orderedRoots.
  if (_preferred && !_roots.contains(*_preferred)) _preferred.reset();
}

std::optional<QString> DownloadMirrors::_rootOf(const QString& host) {
  const QString lower = host.toLower();
  std::optional<QString> best;
  for (const QString& root : _roots) {
    // The dot matters: "dl.a.test" belongs to "a.test", but "dla.test" does not.
    const bool belongs = lower == root || lower.endsWith(QLatin1Char('.') + root);
    // The longest root wins, so with "a.test" and "eu.a.test" known, "dl.eu.a.test" belongs to the
    // second and its prefix is just "dl.".
    if (belongs && (!best || root.size() > best->size())) best = root;
  }
  return best;
}

QStringList DownloadMirrors::_orderedRoots() {
  std::optional<QString> first = _preferred;
  if (!first) {
    const std::optional<QString> active = ApiEndpoints::active();
    first = _rootOf(active ? hostOf(*active) : QString());
  }
  // With neither a preference nor an active API host under a known root, the configured order
  // stands.
  if (!first) return _roots;

  QStringList ordered{*first};
  for (const QString& root : _roots) {
    if (root != *first) ordered.append(root);
  }
  return ordered;
}

QStringList DownloadMirrors::candidatesFor(const QString& url) {
  const QUrl uri(url);
  if (!uri.isValid() || uri.host().isEmpty()) return {url};
  const QString host = uri.host(QUrl::FullyEncoded).toLower();
  const std::optional<QString> root = _rootOf(host);
  // A host under no known root has no mirrors, so the URL comes back exactly as given.
  if (!root) return {url};

  // The prefix keeps its final dot: "dl.a.test" minus "a.test" leaves "dl.", and the mirror
  // "b.test" gives "dl.b.test". It is empty when the host is the root itself.
  const QString prefix = host.left(host.size() - root->size());
  QStringList candidates;
  for (const QString& mirror : _orderedRoots()) {
    // Only the host changes; port, path and query are the same on every mirror.
    QUrl moved = uri;
    moved.setHost(prefix + mirror, QUrl::TolerantMode);
    const QString text = moved.toString(QUrl::FullyEncoded);
    if (!candidates.contains(text)) candidates.append(text);
  }
  return candidates;
}

void DownloadMirrors::markAlive(const QString& url) {
  const std::optional<QString> root = _rootOf(hostOf(url));
  // A host under no known root leaves the earlier preference in place.
  if (root) _preferred = root;
}

// Failures may arrive wrapped by the HTTP client or raw from the platform layer. The wrapped kind
// is judged by serverWasNotReached, while raw socket, TLS and time limit failures always move on.
bool DownloadMirrors::_shouldTryNext(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const launcher::HttpException& e) {
    return serverWasNotReached(e);
  } catch (const launcher::SocketFailure&) {
    return true;
  } catch (const launcher::TlsFailure&) {
    return true;
  } catch (const launcher::TimeLimitFailure&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace vantrel
