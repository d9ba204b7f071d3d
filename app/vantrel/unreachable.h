#pragma once

#include "app/platform/http/http_exception.h"

namespace vantrel {

// Whether the client's failure says the server was never reached (refused, no route, connect
// time-out, a rejected certificate), so that another address may do better. A server that took
// the request, answered with an error or broke the exchange was reached: another would not help.
inline bool serverWasNotReached(const launcher::HttpException& e) {
  using launcher::HttpErrorKind;
  switch (e.kind()) {
    case HttpErrorKind::connectionTimeout:
    case HttpErrorKind::badCertificate:
      return true;
    case HttpErrorKind::connectionError:
      return !e.causeIs<launcher::HttpProtocolFailure>();
    case HttpErrorKind::unknown:
      return e.causeIs<launcher::TlsFailure>();
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::badResponse:
    case HttpErrorKind::cancel:
      return false;
  }
  return false;
}

}  // namespace vantrel
