/*
 * Builds the HTTP client for version requests and logs its traffic. The factory sets the limits,
 * then attaches the interceptor before handing the client out, so the first request is logged too.
 */
#include "app/services/update_http_client.h"

#include "app/utils/launcher_log.h"

namespace launcher {

void HttpLogInterceptor::onRequest(HttpRequest& request) {
  Log::i(QStringLiteral("→ ") + QString::fromLatin1(request.method) + QLatin1Char(' ') +
         request.uri().toString(QUrl::FullyEncoded));
}

void HttpLogInterceptor::onResponse(const HttpResponse& response) {
  Log::i(QStringLiteral("← ") + QString::number(response.statusCode()) + QLatin1Char(' ') +
         response.request.uri().toString(QUrl::FullyEncoded));
}

void HttpLogInterceptor::onError(const HttpException& failure) {
  // A failure before any response, such as a refused connection, has no status and is logged as
  // "null".
  const QString status = failure.response() ? QString::number(failure.response()->statusCode) : QStringLiteral("null");
  Log::e(QStringLiteral("← 请求失败 ") + failure.url().path() + QStringLiteral(" type=") + nameOf(failure.kind()) +
             QStringLiteral(" status=") + status,
         failure.reportMessage());
}

std::unique_ptr<HttpClient> createUpdateHttpClient(std::unique_ptr<HttpTransport> transport,
                                                   std::chrono::milliseconds deadline) {
  HttpClientOptions options;
  options.connectTimeout = std::chrono::seconds(10);
  options.receiveTimeout = std::chrono::seconds(30);
  // The receive limit alone would let a server that sends a few bytes every 20 s go on for long;
  // this one ends it.
  options.totalTimeout = deadline;
  options.maxBodyBytes = 1024 * 1024;
  options.headers = {{"x-service", "portal"}};
  auto client = std::make_unique<HttpClient>(std::move(options), std::move(transport));
  client->interceptors().push_back(std::make_shared<HttpLogInterceptor>());
  return client;
}

}  // namespace launcher
