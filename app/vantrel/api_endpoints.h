#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace vantrel {

// The process-wide ordered set of API base URLs and the one that last answered. Whoever gets
// an answer from a base URL reports it through markAlive; every later request starts there.
class ApiEndpoints {
 public:
  ApiEndpoints() = delete;

  // Replaces the candidates. With keepActive the active base URL stays active wherever it
  // moved to, as long as it is still a candidate.
  static void configure(const QStringList& urls, bool keepActive = false);

  static const QStringList& candidates() { return _candidates; }
  static std::optional<QString> active();
  static QStringList attemptOrder();
  static void markAlive(const QString& url);
  static std::optional<QString> candidateOf(const QUrl& uri);
  static std::optional<QString> rebase(const QString& url, const QString& fromBase,
                                       const QString& toBase);
  // The trimmed text without trailing "/", or the empty text when it is not an http(s) URL
  // with a host.
  static QString normalize(const QString& text);

  // Helpers of the failover package, public so the routing code and tests can reach them.
  static QString _key(const QUrl& uri);
  static bool _matches(const QUrl& candidate, const QUrl& uri);

  // Called when a later candidate takes over from an earlier one.
  static inline std::function<void()> fallbackListener;

 private:
  static inline QStringList _candidates;
  static inline QList<QUrl> _parsed;
  static inline std::optional<qsizetype> _activeIndex;
};

}  // namespace vantrel
