#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace testsupport {
class ProcessState;
}  // namespace testsupport

namespace vantrel {

// A download may move between registrable domains (roots): a URL under one known root is as
// good as the same URL under any other, and the root that answered last is tried first.
class DownloadMirrors {
 public:
  DownloadMirrors() = delete;

  // Roots come from the "api." hosts of the given base URLs, then the built-in ones.
  static void configureRoots(const QStringList& baseUrls);
  // The URL on every known root, the preferred root first; at least the URL itself.
  static QStringList candidatesFor(const QString& url);
  static void markAlive(const QString& url);

  // Runs the attempt on each candidate of the URL in turn until one succeeds. A failure that
  // says the host is unreachable moves on to the next candidate; any other ends the run at once.
  // Gives the first success, or rethrows the deciding failure as it was raised.
  template <typename T>
  static QCoro::Task<T> run(QString url, std::function<QCoro::Task<T>(QString)> attempt);
  // Whether a failed attempt lets run go on to the next candidate.
  static bool _shouldTryNext(const std::exception_ptr& error);

  static const QStringList& roots() { return _roots; }
  static const std::optional<QString>& preferred() { return _preferred; }
  // The roots of the two production base URLs, primary first.
  static QStringList builtinRoots();

  // Helpers of the failover package, public so tests can reach them.
  static QStringList _orderedRoots();
  static std::optional<QString> _rootOf(const QString& host);

 private:
  friend class ::testsupport::ProcessState;
  static QStringList _roots;
  static std::optional<QString> _preferred;
};

template <typename T>
QCoro::Task<T> DownloadMirrors::run(QString url, std::function<QCoro::Task<T>(QString)> attempt) {
  // A download keeps the candidates it started with, whatever is reconfigured meanwhile.
  const QStringList candidates = candidatesFor(url);
  std::exception_ptr last;
  for (const QString& candidate : candidates) {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await attempt(candidate);
        if (candidates.size() >= 2) markAlive(candidate);
        co_return;
      } else {
        T result = co_await attempt(candidate);
        if (candidates.size() >= 2) markAlive(candidate);
        co_return result;
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (!_shouldTryNext(error)) std::rethrow_exception(error);
    last = error;
  }
  std::rethrow_exception(last);
}

}  // namespace vantrel
