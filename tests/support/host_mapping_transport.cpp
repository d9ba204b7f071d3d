/*
 * Redirects requests by exact host name and leaves the exchange itself to one inner Qt transport.
 */
#include "tests/support/host_mapping_transport.h"

#include "app/platform/http/qt_http_transport.h"

namespace testsupport {

HostMappingTransport::HostMappingTransport(QHash<QString, QUrl> map)
    : _map(std::move(map)), _inner(std::make_unique<launcher::QtHttpTransport>()) {}

QCoro::Task<launcher::HttpExchange> HostMappingTransport::fetch(const launcher::HttpRequest& request) {
  QUrl url = request.uri();
  const auto target = _map.constFind(url.host());
  if (target == _map.constEnd()) co_return co_await _inner->fetch(request);
  url.setScheme(target->scheme());
  url.setHost(target->host());
  // A base URL without a port gives -1, which clears any port the request had.
  url.setPort(target->port());
  launcher::HttpRequest mapped = request;
  // path now carries the complete URL, query included, so the separate parts are emptied.
  mapped.baseUrl.clear();
  mapped.path = url.toString(QUrl::FullyEncoded);
  mapped.query.clear();
  co_return co_await _inner->fetch(mapped);
}

void HostMappingTransport::close() { _inner->close(); }

}  // namespace testsupport
