#include "app/platform/http/http_client.h"

#include "app/platform/http/system_http_transport.h"

namespace launcher {
namespace {

constexpr qint64 kReadChunk = 1024 * 1024;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The whole body, or nullopt as soon as it grows past the cap (zero: none); never holds more than
// one byte over it.
QCoro::Task<std::optional<QByteArray>> readWhole(HttpBodyStream& body, qint64 cap) {
  QByteArray all;
  for (;;) {
    // Asks for one byte past the cap, enough to prove the excess: with a cap of 10 and 4 bytes
    // held, it wants 7. The size is at most the cap here, so the request is never below 1.
    const qint64 wanted = cap > 0 ? std::min(kReadChunk, cap + 1 - all.size()) : kReadChunk;
    const std::optional<QByteArray> chunk = co_await body.read(wanted);
    if (!chunk) break;
    all += *chunk;
    if (cap > 0 && all.size() > cap) co_return std::nullopt;
  }
  co_return all;
}

QString sizeText(qint64 bytes) {
  constexpr qint64 kKiB = 1024;
  // Uses the largest unit that divides exactly, so nothing is rounded: 3072 reads as 3 KB, 1536
  // stays in bytes.
  if (bytes % (kKiB * kKiB) == 0) return QStringLiteral("%1 MB").arg(bytes / (kKiB * kKiB));
  if (bytes % kKiB == 0) return QStringLiteral("%1 KB").arg(bytes / kKiB);
  return QStringLiteral("%1 字节").arg(bytes);
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<HttpTransport> transport)
    : _options(std::move(options)),
      _transport(transport ? std::move(transport) : makeSystemHttpTransport()) {}

HttpClient::~HttpClient() = default;

// Leaves the client without a transport. setTransport() must follow before the next send() or
// transport(), which dereference it; close() accepts the gap.
std::unique_ptr<HttpTransport> HttpClient::takeTransport() { return std::move(_transport); }

void HttpClient::setTransport(std::unique_ptr<HttpTransport> transport) { _transport = std::move(transport); }

void HttpClient::close() {
  if (_transport) _transport->close();
}

// The arguments are taken by value because the task may suspend and outlive the caller's strings.
QCoro::Task<HttpResponse> HttpClient::get(QString url, QList<QPair<QString, QString>> query) {
  HttpRequest request;
  request.path = std::move(url);
  request.query = std::move(query);
  co_return co_await send(std::move(request));
}

HttpRequest HttpClient::_prepared(HttpRequest request) const {
  if (request.baseUrl.isEmpty()) request.baseUrl = _options.baseUrl;
  HttpHeaders headers = _options.headers;
  // The request's headers win over the client's whatever their case: a default "Accept" is
  // replaced by the request's "accept". Of repeated names in the request, the last stays.
  for (const auto& [name, value] : request.headers) putHeader(headers, name, value);
  request.headers = headers;
  // Only an unset limit takes the default; an explicit zero survives, which lets one request
  // switch a limit off.
  if (!request.connectTimeout) request.connectTimeout = _options.connectTimeout;
  if (!request.sendTimeout) request.sendTimeout = _options.sendTimeout;
  if (!request.receiveTimeout) request.receiveTimeout = _options.receiveTimeout;
  // A streamed body may rightly be large and slow; its reader watches it.
  if (request.responseType != ResponseType::stream) {
    if (!request.maxBodyBytes) request.maxBodyBytes = _options.maxBodyBytes;
    if (!request.totalTimeout) request.totalTimeout = _options.totalTimeout;
  }
  return request;
}

// Returns the failure for the caller to throw. A hook that throws here puts its own exception in
// its place.
HttpException HttpClient::_reported(HttpException failure) {
  for (const auto& interceptor : _interceptors) interceptor->onError(failure);
  return failure;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  request = _prepared(std::move(request));
  // Hooks run after the defaults are in, so they see and may change the final values, totalTimeout
  // included, before the deadline is computed from it.
  for (const auto& interceptor : _interceptors) interceptor->onRequest(request);
  if (request.totalTimeout && request.totalTimeout->count() > 0)
    request.deadline = QDeadlineTimer(*request.totalTimeout);
  co_return co_await _exchange(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::_exchange(HttpRequest request) {
  QList<QUrl> redirects;
  for (;;) {
    std::optional<HttpExchange> exchange;
    std::optional<HttpException> failure;
    // Other exception types pass through without reaching the error hooks.
    try {
      exchange = co_await _transport->fetch(request);
    } catch (const HttpException& e) {
      failure = e;
    }
    if (failure) throw _reported(*failure);

    const int status = exchange->head.statusCode;
    const std::optional<QByteArray> location = exchange->head.header("location");
    // A redirect status without a Location header is judged below like any other answer.
    if (request.followRedirects && isRedirect(status) && location) {
      const QUrl from = request.uri();
      // Resolves a relative Location: from path /x/y, "z" leads to /x/z.
      const QUrl to = from.resolved(QUrl::fromEncoded(*location));
      exchange->body->abort();
      // The list holds the redirects already followed: with a maximum of 5, the sixth fails, and
      // with 0 the first does.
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
      // The target is absolute, so uri() ignores the base URL. It carries its own query, and
      // keeping the old one would append it again.
      request.path = to.toString(QUrl::FullyEncoded);
      request.query.clear();
      // 303 turns every method into GET, while 301 and 302 do so only for POST. 307 and 308 repeat
      // the method and body unchanged.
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
    const qint64 cap =
        request.responseType == ResponseType::stream ? 0 : request.maxBodyBytes.value_or(0);
    // A HEAD answer may announce a length but has no body. An unknown length is -1 and passes
    // here; readWhole() then enforces the cap.
    bool oversized = cap > 0 && request.method != "HEAD" && exchange->head.contentLength() > cap;
    try {
      // A stream is handed over only for an accepted status; otherwise the body is read here so
      // that the exception can carry it.
      if (request.responseType == ResponseType::stream && request.statusIsValid(status)) {
        response.stream = std::move(exchange->body);
      } else if (!oversized) {
        std::optional<QByteArray> whole = co_await readWhole(*exchange->body, cap);
        oversized = !whole;
        if (whole) response.bytes = std::move(*whole);
      }
    } catch (const HttpException& e) {
      failure = e;
    }
    if (failure) throw _reported(*failure);
    // Closes the connection: the rest of the body is never read.
    if (oversized) exchange->body->abort();

    // Judged before the size, so a rejected status with an oversized body is reported as the
    // status, with an empty responseBody.
    if (!request.statusIsValid(status)) {
      const QString message = QStringLiteral("服务器返回了状态 %1 %2").arg(status).arg(response.head.reasonPhrase).trimmed();
      HttpException rejected(HttpErrorKind::badResponse, request.uri(), message, {}, response.head);
      rejected.responseBody = response.bytes;
      throw _reported(std::move(rejected));
    }
    if (oversized) {
      const QString message = QStringLiteral("服务器的回答超过 %1，已丢弃").arg(sizeText(cap));
      // As unusable as a rejected status; without the head, whose status would read as a success.
      throw _reported(HttpException(HttpErrorKind::badResponse, request.uri(), message,
                                    std::make_shared<OversizedBodyFailure>(message)));
    }
    if (request.responseType == ResponseType::json && !response.bytes.isEmpty()) {
      // Anything that is not JSON stays text; the reader of the body decides what that means.
      nlohmann::json decoded = nlohmann::json::parse(response.bytes.constBegin(), response.bytes.constEnd(), nullptr,
                                                     /*allow_exceptions=*/false);
      // A body of just "null" sets json to a JSON null; text that doesn't parse leaves it unset.
      if (!decoded.is_discarded()) response.json = std::move(decoded);
    }
    for (const auto& interceptor : _interceptors) interceptor->onResponse(response);
    co_return response;
  }
}

}  // namespace launcher
