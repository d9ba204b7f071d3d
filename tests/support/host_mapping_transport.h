#pragma once

#include <QHash>
#include <QUrl>
#include <memory>

#include "app/platform/http/http_transport.h"

namespace testsupport {

// Sends requests for the mapped hosts to other addresses, e.g. https://api.quentara.example to
// a loopback server, as a resolver pointed at 127.0.0.1 would; everything above the transport
// still sees the production names.
class HostMappingTransport : public launcher::HttpTransport {
 public:
  // host -> base URL that replaces scheme, host and port.
  explicit HostMappingTransport(QHash<QString, QUrl> map);

  QCoro::Task<launcher::HttpExchange> fetch(const launcher::HttpRequest& request) override;
  void close() override;

 private:
  QHash<QString, QUrl> _map;
  std::unique_ptr<launcher::HttpTransport> _inner;
};

}  // namespace testsupport
