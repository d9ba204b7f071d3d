#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QString>
#include <memory>

#include "app/platform/http/http_transport.h"

namespace launcher {

// The transport over the thread's QNetworkAccessManager, which every transport of that thread
// shares while one lives. It uses the system proxy settings, as a browser does, and never ignores
// a TLS error. Pins belong to the transport that made them.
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

  std::shared_ptr<QNetworkAccessManager> _manager;
  QHash<QString, Pin> _pins;
};

}  // namespace launcher
