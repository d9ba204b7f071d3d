/*
 * Sends API requests to the base URL that last answered and tries the other candidates when a
 * server cannot be reached. The interceptor rewrites a request to the active base, then the
 * transport wrapper walks ApiEndpoints::attemptOrder around the real transport. A success from
 * another base is reported to ApiEndpoints, so later requests start there. Requests outside the
 * candidates pass through both unchanged.
 */
#include "app/vantrel/api_failover.h"

#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/unreachable.h"

namespace vantrel {

using launcher::HttpException;
using launcher::HttpExchange;
using launcher::HttpRequest;

void ApiFailoverInterceptor::onRequest(HttpRequest& request) {
  const std::optional<QString> from = ApiEndpoints::candidateOf(request.uri());
  const std::optional<QString> to = ApiEndpoints::active();
  if (from && to && *from != *to) ApiFailoverAdapter::_retargetInPlace(request, *from, *to);
}

ApiFailoverAdapter::ApiFailoverAdapter(std::unique_ptr<launcher::HttpTransport> inner) : _inner(std::move(inner)) {}

void ApiFailoverAdapter::close() { _inner->close(); }

bool ApiFailoverAdapter::_isAbsolute(const QString& text) {
  return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

void ApiFailoverAdapter::_retargetInPlace(HttpRequest& request, const QString& from, const QString& to) {
  // An absolute path already names its server, so that is the part to rewrite; otherwise the base
  // URL is.
  QString& part = _isAbsolute(request.path) ? request.path : request.baseUrl;
  if (const std::optional<QString> moved = ApiEndpoints::rebase(part, from, to)) part = *moved;
}

HttpRequest ApiFailoverAdapter::_retargeted(const HttpRequest& request, const QString& from, const QString& to) {
  HttpRequest copy = request;
  _retargetInPlace(copy, from, to);
  return copy;
}

bool ApiFailoverAdapter::_tryNext(const HttpRequest& request, std::exception_ptr failure) {
  // Checked first, so a cancelled request stops even when its failure alone would allow another
  // try.
  if (request.cancelToken && request.cancelToken->isCancelled()) return false;
  try {
    // Rethrowing is how the type behind an exception_ptr is examined; nothing leaves this
    // function.
    std::rethrow_exception(failure);
  } catch (const HttpException& e) {
    return serverWasNotReached(e);
  } catch (const launcher::TlsFailure&) {
    return true;
  } catch (...) {
    return false;
  }
}

QCoro::Task<HttpExchange> ApiFailoverAdapter::fetch(const HttpRequest& request) {
  const std::optional<QString> base = ApiEndpoints::candidateOf(request.uri());
  if (!base) co_return co_await _inner->fetch(request);

  std::exception_ptr last;
  for (const QString& candidate : ApiEndpoints::attemptOrder()) {
    // Each attempt is built from the original request, so base stays the right starting point for
    // every move.
    const HttpRequest attempt = candidate == *base ? request : _retargeted(request, *base, candidate);
    std::exception_ptr failure;
    std::optional<HttpExchange> exchange;
    try {
      exchange = co_await _inner->fetch(attempt);
    } catch (...) {
      // The failure is kept for after the handler, since co_await may not stand inside a catch
      // block and the loop has to go on.
      failure = std::current_exception();
    }
    if (!failure) {
      // Read again after the wait, because another request may have changed the active URL
      // meanwhile.
      if (ApiEndpoints::active() != candidate) ApiEndpoints::markAlive(candidate);
      co_return std::move(*exchange);
    }
    if (!_tryNext(attempt, failure)) std::rethrow_exception(failure);
    last = failure;
  }
  // All candidates were unreachable: the caller sees the failure of the last one tried.
  if (last) std::rethrow_exception(last);
  // No candidates to walk: the request goes as it is.
  co_return co_await _inner->fetch(request);
}

void attachApiFailover(launcher::HttpClient& client) {
  // The type check keeps a second call from wrapping the adapter in another adapter, which would
  // multiply the attempts.
  if (!dynamic_cast<ApiFailoverAdapter*>(&client.transport())) {
    client.setTransport(std::make_unique<ApiFailoverAdapter>(client.takeTransport()));
  }
  auto& hooks = client.interceptors();
  for (const auto& hook : hooks) {
    if (dynamic_cast<ApiFailoverInterceptor*>(hook.get())) return;
  }
  hooks.insert(hooks.begin(), std::make_shared<ApiFailoverInterceptor>());
}

}  // namespace vantrel
