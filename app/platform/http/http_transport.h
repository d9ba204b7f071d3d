#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include "app/platform/http/http_request.h"
#include "app/platform/http/http_response.h"

namespace launcher {

// Performs one exchange: sends the request and completes when the response head has arrived,
// whatever its status. Redirects, status rules and hooks belong to the client. Fails with an
// HttpException. Replaceable so that a wrapper can retarget or repeat exchanges.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // The request's time-outs are already filled in by the client.
  virtual QCoro::Task<HttpExchange> fetch(const HttpRequest& request) = 0;
  virtual void close() {}
  // Opens a connection (with its TLS handshake) to the server of `url` ahead of the first
  // exchange, which then finds it waiting. Fails silently: that exchange simply connects itself.
  virtual void preconnect(const QUrl& url) { Q_UNUSED(url); }
};

}  // namespace launcher
