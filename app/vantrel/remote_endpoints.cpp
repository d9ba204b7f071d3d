#include "app/vantrel/remote_endpoints.h"

#include <QDebug>
#include <QUrl>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/platform/failure.h"
#include "app/platform/http/http_client.h"
#include "app/platform/http/system_http_transport.h"
#include "app/platform/one_shot.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/api_failover.h"
#include "app/vantrel/download_mirrors.h"
#include "app/vantrel/endpoint_signature.h"
#include "app/vantrel/production_endpoints.h"

namespace vantrel {

using namespace std::chrono_literals;

// One running refresh, shared by all who wait for it. result is written before done is set, so a
// waiter that wakes reads the final value.
struct RemoteEndpoints::Flight {
  launcher::OneShot done;
  bool result = false;
};

qint64 RemoteEndpoints::_nowMs() { return (_clock ? *_clock : launcher::SystemClock::instance()).nowMs(); }

void RemoteEndpoints::_log(const QString& message) {
  if (_logSink) {
    _logSink(message);
  } else {
    qDebug().noquote() << message;
  }
}

bool RemoteEndpoints::_sameList(const QStringList& a, const QStringList& b) { return a == b; }

// Judged by the first URL alone: a production host further down does not count.
bool RemoteEndpoints::_isProductionPrimary(const QStringList& urls) {
  if (urls.isEmpty()) return false;
  return ProductionEndpoints::isProductionHost(QUrl(urls.first()).host());
}

bool RemoteEndpoints::_isManaged() {
  if (_builtin.isEmpty()) return false;
  // Compared first because an applied list may begin with a host that is not built in, which the
  // production test below would take for a site override.
  if (!_applied.isEmpty() && _sameList(ApiEndpoints::candidates(), _applied)) return true;
  return _isProductionPrimary(ApiEndpoints::candidates());
}

QCoro::Task<> RemoteEndpoints::init(std::shared_ptr<EndpointListStore> store, qint64 minimumVersion) {
  _store = store;
  _minimumVersion = minimumVersion;
  const QStringList current = ApiEndpoints::candidates();
  // When our own list is still in place, _builtin must stay as it is: rebuilt from the candidates,
  // it would take in the remote URLs as if they were built in.
  const bool same = !_applied.isEmpty() && _sameList(current, _applied);
  if (!same) {
    _applied.clear();
    // Back to 0, or the version of a list no longer in force would hold back the cached one.
    _appliedVersion = 0;
    if (!_isProductionPrimary(current)) {
      // A site override: the remote list is neither read, fetched nor applied.
      _builtin.clear();
      ApiEndpoints::fallbackListener = nullptr;
      DownloadMirrors::configureRoots({});
      co_return;
    }
    _builtin = current + ProductionEndpoints::baseUrls();
  }
  ApiEndpoints::fallbackListener = &RemoteEndpoints::_onFallbackActivated;
  if (same || !store) co_return;

  std::optional<SignedEndpointList> cached;
  std::exception_ptr failure;
  try {
    cached = co_await store->read();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _log(QStringLiteral("读取域名列表缓存失败：") + launcher::describeException(failure));
    co_return;
  }
  if (cached) _accept(*cached, QStringLiteral("缓存"));
}

QCoro::Task<> RemoteEndpoints::start(std::shared_ptr<EndpointListStore> store, qint64 minimumVersion,
                                     Gate firstFetchAfter) {
  // Stored before init, which sets the fallback listener and then waits for the store: a fallback
  // in that time already starts a fetch, and it must find the gate.
  _firstFetchAfter = std::move(firstFetchAfter);
  std::exception_ptr failure;
  try {
    co_await init(std::move(store), minimumVersion);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _log(QStringLiteral("初始化域名列表失败：") + launcher::describeException(failure));
  // Not awaited: the start goes on while the service is asked.
  if (_isManaged()) refresh();
}

QCoro::Task<bool> RemoteEndpoints::refresh() {
  std::shared_ptr<Flight> flight = _inFlight;
  if (!flight) {
    flight = std::make_shared<Flight>();
    // Published before _runFlight, which runs at once up to its first suspension and may even
    // finish there. Set afterwards, a finished flight would stay in place and later calls would
    // join it for good.
    _inFlight = flight;
    _runFlight(flight);
  }
  co_await flight->done.wait();
  co_return flight->result;
}

QCoro::Task<bool> RemoteEndpoints::_runFlight(std::shared_ptr<Flight> flight) {
  bool result = false;
  std::exception_ptr failure;
  try {
    // Taken out of the static, so only the first flight waits. A gate that throws ends this flight
    // with false and no request; the next one goes out without it.
    if (const Gate gate = std::exchange(_firstFetchAfter, nullptr)) co_await gate();
    result = co_await _fetch();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _log(QStringLiteral("拉取域名列表失败：") + launcher::describeException(failure));
  flight->result = result;
  // Cleared before the waiters wake, so that one asking again starts a new flight instead of
  // joining this finished one.
  if (_inFlight == flight) _inFlight.reset();
  flight->done.set();
  co_return result;
}

QCoro::Task<bool> RemoteEndpoints::_fetch() {
  if (!_isManaged()) co_return false;
  const std::optional<QString> active = ApiEndpoints::active();
  if (!active) co_return false;
  // Before the request: a fallback made by this very fetch must not start another.
  _lastFetchAt = _nowMs();

  launcher::HttpClientOptions options;
  options.connectTimeout = 5s;
  options.sendTimeout = 5s;
  options.receiveTimeout = 8s;
  // The signed list is a few hundred bytes; a server that sends far more, or takes its time, is
  // not serving one.
  options.totalTimeout = 15s;
  options.maxBodyBytes = 1024 * 1024;
  options.headers = {{"X-Service", "portal"}};
  launcher::HttpClient client(options, _transportFactory ? _transportFactory()
                                                        : launcher::makeSystemHttpTransport());
  attachApiFailover(client);
  launcher::HttpRequest request;
  request.baseUrl = *active;
  request.path = QString::fromLatin1(kPath);
  request.query = {{QStringLiteral("api-version"), QStringLiteral("1.0")}};

  std::optional<launcher::HttpResponse> response;
  std::exception_ptr failure;
  try {
    response = co_await client.send(request);
  } catch (...) {
    failure = std::current_exception();
  }
  client.close();
  if (failure) {
    _log(QStringLiteral("拉取域名列表失败：") + launcher::describeException(failure));
    co_return false;
  }
  if (!response->json || !response->json->is_object()) {
    _log(QStringLiteral("域名列表响应格式不对，已丢弃"));
    co_return false;
  }
  const nlohmann::json& body = *response->json;
  if (!body.contains("payload") || !body.contains("signature") || !body["payload"].is_string() ||
      !body["signature"].is_string()) {
    _log(QStringLiteral("域名列表响应缺字段，已丢弃"));
    co_return false;
  }
  const SignedEndpointList list{QString::fromStdString(body["payload"].get<std::string>()),
                                QString::fromStdString(body["signature"].get<std::string>())};
  if (!_accept(list, QStringLiteral("服务端"))) co_return false;

  if (_store) {
    std::exception_ptr writeFailure;
    try {
      co_await _store->write(list);
    } catch (...) {
      writeFailure = std::current_exception();
    }
    if (writeFailure) _log(QStringLiteral("写入域名列表缓存失败：") + launcher::describeException(writeFailure));
  }
  co_return true;
}

bool RemoteEndpoints::_accept(const SignedEndpointList& list, const QString& source) {
  // The candidates may have been reconfigured while the cache or the service was awaited.
  if (!_isManaged()) return false;
  if (!EndpointSignature::verify(list.payload, list.signature)) {
    _log(source + QStringLiteral("域名列表验签失败，已丢弃"));
    return false;
  }
  const std::optional<Parsed> parsed = _parse(list.payload);
  if (!parsed) {
    _log(source + QStringLiteral("域名列表解析失败，已丢弃"));
    return false;
  }
  if (parsed->version < _minimumVersion) {
    _log(source + QStringLiteral("域名列表 v%1 低于本构建接受的最低版本 v%2，已丢弃").arg(parsed->version).arg(_minimumVersion));
    return false;
  }
  // With v7 applied, v6 is refused and v8 goes on. v7 again is refused while its candidates stand,
  // but applied anew once something else has replaced them.
  if (parsed->version < _appliedVersion) return false;
  if (parsed->version == _appliedVersion && _sameList(ApiEndpoints::candidates(), _applied)) return false;
  _apply(parsed->version, parsed->urls);
  _log(QStringLiteral("已应用") + source + QStringLiteral("域名列表 v") + QString::number(parsed->version) +
       QStringLiteral("：") + ApiEndpoints::candidates().join(QStringLiteral(", ")));
  return true;
}

std::optional<RemoteEndpoints::Parsed> RemoteEndpoints::_parse(const QString& payload) {
  try {
    const nlohmann::json value = nlohmann::json::parse(payload.toStdString());
    if (!value.is_object() || !value.contains("version") || !value.contains("apiBaseUrls")) return std::nullopt;
    const nlohmann::json& version = value["version"];
    const nlohmann::json& urls = value["apiBaseUrls"];
    if (!version.is_number_integer() || !urls.is_array()) return std::nullopt;
    // 9223372036854775808 is an integer to the JSON library, held unsigned, but does not fit the
    // signed version; one less does.
    if (version.is_number_unsigned() && version.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    Parsed parsed;
    parsed.version = version.get<std::int64_t>();
    // 0 stands for no applied list, so versions begin at 1.
    if (parsed.version <= 0) return std::nullopt;
    for (const nlohmann::json& element : urls) {
      // An unusable entry is skipped, not fatal: an https URL, an http URL and a number leave one
      // URL. Only when none is left is the list refused, so _apply never gets an empty one.
      if (!element.is_string()) continue;
      const QString url = ApiEndpoints::normalize(QString::fromStdString(element.get<std::string>()));
      if (url.isEmpty() || QUrl(url).scheme().toLower() != QLatin1String("https")) continue;
      if (!parsed.urls.contains(url)) parsed.urls.append(url);
    }
    if (parsed.urls.isEmpty()) return std::nullopt;
    return parsed;
  } catch (...) {
    return std::nullopt;
  }
}

void RemoteEndpoints::_apply(qint64 version, const QStringList& urls) {
  // Each list is put before _builtin, not before the previous result, so URLs a newer list drops
  // are gone while the built-in ones remain as a last resort.
  ApiEndpoints::configure(urls + _builtin, /*keepActive=*/true);
  // Read back instead of kept from the arguments, because _isManaged and _accept compare it with
  // the candidates as ApiEndpoints holds them.
  _applied = ApiEndpoints::candidates();
  _appliedVersion = version;
  DownloadMirrors::configureRoots(_applied);
}

void RemoteEndpoints::_onFallbackActivated() {
  // Before any fetch there is no time to compare, so the first fallback refreshes. After one,
  // 119999 ms is too soon and 120000 ms is enough.
  if (_lastFetchAt && _nowMs() - *_lastFetchAt < kRefetchAfterMs) return;
  refresh();
}

}  // namespace vantrel
