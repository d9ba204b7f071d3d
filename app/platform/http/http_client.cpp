#include "app/platform/http/http_client.h"

#include "app/platform/http/qt_http_transport.h"

namespace launcher {
namespace {

constexpr qint64 kReadChunk = 1024 * 1024;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QCoro::Task<QByteArray> readWhole(HttpBodyStream& body) {
  QByteArray all;
  for (;;) {
    const std::optional<QByteArray> chunk = co_await body.read(kReadChunk);
    if (!chunk) break;
    all += *chunk;
  }
  co_return all;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<HttpTransport> transport)
    : _options(std::move(options)),
      _transport(transport ? std::move(transport) : std::make_unique<QtHttpTransport>()) {}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpTransport> HttpClient::takeTransport() { return std::move(_transport); }

void HttpClient::setTransport(std::unique_ptr<HttpTransport> transport) { _transport = std::move(transport); }

void HttpClient::close() {
  if (_transport) _transport->close();
}

QCoro::Task<HttpResponse> HttpClient::get(QString url, QList<QPair<QString, QString>> query) {
  HttpRequest request;
  request.path = std::move(url);
  request.query = std::move(query);
  co_return co_await send(std::move(request));
}

HttpRequest HttpClient::_prepared(HttpRequest request) const {
  if (request.baseUrl.isEmpty()) request.baseUrl = _options.baseUrl;
  HttpHeaders headers = _options.headers;
  for (const auto& [name, value] : request.headers) putHeader(headers, name, value);
  request.headers = headers;
  if (!request.connectTimeout) request.connectTimeout = _options.connectTimeout;
  if (!request.sendTimeout) request.sendTimeout = _options.sendTimeout;
  if (!request.receiveTimeout) request.receiveTimeout = _options.receiveTimeout;
  return request;
}

HttpException HttpClient::_reported(HttpException failure) {
  for (const auto& interceptor : _interceptors) interceptor->onError(failure);
  return failure;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  request = _prepared(std::move(request));
  for (const auto& interceptor : _interceptors) interceptor->onRequest(request);
  co_return co_await _exchange(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::_exchange(HttpRequest request) {
  QList<QUrl> redirects;
  for (;;) {
    std::optional<HttpExchange> exchange;
    std::optional<HttpException> failure;
    try {
      exchange = co_await _transport->fetch(request);
    } catch (const HttpException& e) {
      failure = e;
    }
    if (failure) throw _reported(*failure);

    const int status = exchange->head.statusCode;
    const std::optional<QByteArray> location = exchange->head.header("location");
    if (request.followRedirects && isRedirect(status) && location) {
      const QUrl from = request.uri();
      const QUrl to = from.resolved(QUrl::fromEncoded(*location));
      exchange->body->abort();
      if (redirects.size() >= request.maxRedirects) {
        throw _reported(HttpException(HttpErrorKind::unknown, from,
                                      QStringLiteral("重定向次数过多（超过 %1 次）").arg(request.maxRedirects),
                                      {}, exchange->head));
      }
      if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
          to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        throw _reported(HttpException(HttpErrorKind::unknown, from,
                                      QStringLiteral("拒绝从 https 重定向到不安全的地址: ") + to.toString(),
                                      {}, exchange->head));
      }
      redirects.append(from);
      request.path = to.toString(QUrl::FullyEncoded);
      request.query.clear();
      if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.reset();
      }
      continue;
    }

    HttpResponse response;
    response.head = exchange->head;
    response.request = request;
    response.redirects = redirects;
    try {
      if (request.responseType == ResponseType::stream && request.statusIsValid(status)) {
        response.stream = std::move(exchange->body);
      } else {
        response.bytes = co_await readWhole(*exchange->body);
      }
    } catch (const HttpException& e) {
      failure = e;
    }
    if (failure) throw _reported(*failure);

    if (!request.statusIsValid(status)) {
      const QString message = QStringLiteral("服务器返回了状态 %1 %2").arg(status).arg(response.head.reasonPhrase).trimmed();
      HttpException rejected(HttpErrorKind::badResponse, request.uri(), message, {}, response.head);
      rejected.responseBody = response.bytes;
      throw _reported(std::move(rejected));
    }
    if (request.responseType == ResponseType::json && !response.bytes.isEmpty()) {
      // Anything that is not JSON stays text; the reader of the body decides what that means.
      nlohmann::json decoded = nlohmann::json::parse(response.bytes.constBegin(), response.bytes.constEnd(), nullptr,
                                                     /*allow_exceptions=*/false);
      if (!decoded.is_discarded()) response.json = std::move(decoded);
    }
    for (const auto& interceptor : _interceptors) interceptor->onResponse(response);
    co_return response;
  }
}

}  // namespace launcher
