#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/platform/clock.h"
#include "app/platform/http/http_transport.h"
#include "app/vantrel/endpoint_list_store.h"

namespace testsupport {
class ProcessState;
}  // namespace testsupport

namespace vantrel {

// Lets the update service put more API base URLs in front of the built-in ones without a new
// build: a list signed with the key compiled in, cached for the next start. Only while the
// launcher talks to the production service; a site override turns it off.
class RemoteEndpoints {
 public:
  RemoteEndpoints() = delete;

  static constexpr char kPath[] = "/api/launcher/endpoints";
  // A fallback within this long of the last fetch does not fetch again.
  static constexpr qint64 kRefetchAfterMs = 120 * 1000;

  // Something the first fetch waits for; none: it goes out at once.
  using Gate = std::function<QCoro::Task<>()>;

  // Applies a valid cached list before it returns, then refreshes from the service in the
  // background. Never fails. Lists below minimumVersion are refused, cached or fresh: a list
  // signed long ago may still name a retired domain, and lists never expire by themselves.
  // The refresh starts at once, so a fallback joins it, but its request waits for
  // firstFetchAfter: a program's first screen need not wait for a request's network and TLS
  // set-up.
  static QCoro::Task<> start(std::shared_ptr<EndpointListStore> store, qint64 minimumVersion = 1,
                             Gate firstFetchAfter = {});
  // The first half of start: takes the store, decides whether the list is managed here and
  // applies the cached list. A cache that cannot be read is logged and skipped.
  static QCoro::Task<> init(std::shared_ptr<EndpointListStore> store, qint64 minimumVersion = 1);
  // One fetch at a time: joins the running one. True when a new list was applied and cached.
  static QCoro::Task<bool> refresh();
  // The version of the applied list; 0: none.
  static qint64 appliedVersion() { return _appliedVersion; }

  struct Parsed {
    qint64 version = 0;
    QStringList urls;
  };
  static std::optional<Parsed> _parse(const QString& payload);
  static bool _sameList(const QStringList& a, const QStringList& b);
  static bool _isManaged();
  static bool _isProductionPrimary(const QStringList& urls);

 private:
  friend class ::testsupport::ProcessState;
  struct Flight;

  static QCoro::Task<bool> _fetch();
  static QCoro::Task<bool> _runFlight(std::shared_ptr<Flight> flight);
  static bool _accept(const SignedEndpointList& list, const QString& source);
  static void _apply(qint64 version, const QStringList& urls);
  static void _onFallbackActivated();
  static void _log(const QString& message);
  static qint64 _nowMs();

  static inline std::shared_ptr<EndpointListStore> _store;
  static inline QStringList _builtin;
  static inline QStringList _applied;
  static inline qint64 _appliedVersion = 0;
  static inline qint64 _minimumVersion = 1;
  static inline std::shared_ptr<Flight> _inFlight;
  static inline std::optional<qint64> _lastFetchAt;
  // Opened by the first fetch, which waits for it.
  static inline Gate _firstFetchAfter;
  // What the fetch's client sends through; the network by default.
  static inline std::function<std::unique_ptr<launcher::HttpTransport>()> _transportFactory;
  static inline const launcher::Clock* _clock = nullptr;
  // Where the messages go: the debug output, never the launcher log.
  static inline std::function<void(const QString&)> _logSink;
};

}  // namespace vantrel
