#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/http/http_exception.h"
#include "app/platform/http/http_request.h"
#include "app/platform/http/http_response.h"
#include "app/platform/http/http_transport.h"

namespace launcher {

// A hook on every request, response and failure of a client, run in chain order. The default
// of each passes things on unchanged; a hook rejects by throwing.
class HttpInterceptor {
 public:
  virtual ~HttpInterceptor() = default;
  virtual void onRequest(HttpRequest&) {}
  virtual void onResponse(const HttpResponse&) {}
  virtual void onError(const HttpException&) {}
};

struct HttpClientOptions {
  QString baseUrl;
  HttpHeaders headers;
  // Zero: no limit.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds sendTimeout{0};
  std::chrono::milliseconds receiveTimeout{0};
  // The defaults for whole bodies (ResponseType::json and ::bytes); zero: no limit.
  qint64 maxBodyBytes = 0;
  std::chrono::milliseconds totalTimeout{0};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {}, std::unique_ptr<HttpTransport> transport = {});
  ~HttpClient();

  // Sends the request through the hooks and the transport, follows redirects, reads the body as
  // its response type asks and judges the status. Fails with an HttpException.
  QCoro::Task<HttpResponse> send(HttpRequest request);
  QCoro::Task<HttpResponse> get(QString url, QList<QPair<QString, QString>> query = {});

  HttpClientOptions& options() { return _options; }
  std::vector<std::shared_ptr<HttpInterceptor>>& interceptors() { return _interceptors; }

  HttpTransport& transport() { return *_transport; }
  // Hands over the current transport, e.g. to wrap it.
  std::unique_ptr<HttpTransport> takeTransport();
  void setTransport(std::unique_ptr<HttpTransport> transport);
  void close();

 private:
  HttpRequest _prepared(HttpRequest request) const;
  QCoro::Task<HttpResponse> _exchange(HttpRequest request);
  HttpException _reported(HttpException failure);

  HttpClientOptions _options;
  std::unique_ptr<HttpTransport> _transport;
  std::vector<std::shared_ptr<HttpInterceptor>> _interceptors;
};

}  // namespace launcher
