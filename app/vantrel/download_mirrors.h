#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vantrel {

// A download may move between registrable domains (roots): a URL under one known root is as
// good as the same URL under any other, and the root that answered last is tried first.
// The attempt runner over candidatesFor arrives together with the HTTP client.
class DownloadMirrors {
 public:
  DownloadMirrors() = delete;

  // Roots come from the "api." hosts of the given base URLs, then the built-in ones.
  static void configureRoots(const QStringList& baseUrls);
  // The URL on every known root, the preferred root first; at least the URL itself.
  static QStringList candidatesFor(const QString& url);
  static void markAlive(const QString& url);

  static const QStringList& roots() { return _roots; }
  static const std::optional<QString>& preferred() { return _preferred; }
  // The roots of the two production base URLs, primary first.
  static QStringList builtinRoots();

  // Helpers of the failover package, public so tests can reach them.
  static QStringList _orderedRoots();
  static std::optional<QString> _rootOf(const QString& host);

  // Back to the state of a fresh process; reconfiguring keeps a built-in preferred root.
  static void resetForTests();

 private:
  static QStringList _roots;
  static std::optional<QString> _preferred;
};

}  // namespace vantrel
