#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QString>
#include <memory>

#include "app/platform/http/http_transport.h"

namespace launcher {

// The transport over one QNetworkAccessManager. It uses the system proxy settings, as a browser
// does, and never ignores a TLS error.
class QtHttpTransport : public HttpTransport {
 public:
  QtHttpTransport();
  ~QtHttpTransport() override;

  QCoro::Task<HttpExchange> fetch(const HttpRequest& request) override;
  void preconnect(const QUrl& url) override;

  // Sends requests for host:port to address:targetPort instead of where the name resolves,
  // keeping the name for the Host header and the certificate check.
  void pin(const QString& host, int port, const QString& address, int targetPort);

 private:
  struct Pin {
    QString address;
    int port;
  };
  // The pin for the host and port of `url`; null when its requests go where the name resolves.
  const Pin* _pinFor(const QUrl& url) const;

  std::unique_ptr<QNetworkAccessManager> _manager;
  QHash<QString, Pin> _pins;
};

}  // namespace launcher
