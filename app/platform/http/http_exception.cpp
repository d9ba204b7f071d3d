/*
 * Reads a response's announced body length and builds the HTTP client's failure report with its
 * texts.
 */
#include "app/platform/http/http_exception.h"

namespace launcher {

qint64 HttpResponseHead::contentLength() const {
  const std::optional<QByteArray> value = header("content-length");
  if (!value) return -1;
  bool ok = false;
  const qint64 length = value->trimmed().toLongLong(&ok);
  // A missing, garbled, negative or overflowing value gives -1 alike: "12abc" is no length, "0" is
  // one.
  return ok && length >= 0 ? length : -1;
}

QString nameOf(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case HttpErrorKind::sendTimeout: return QStringLiteral("sendTimeout");
    case HttpErrorKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case HttpErrorKind::badCertificate: return QStringLiteral("badCertificate");
    case HttpErrorKind::badResponse: return QStringLiteral("badResponse");
    case HttpErrorKind::cancel: return QStringLiteral("cancel");
    case HttpErrorKind::connectionError: return QStringLiteral("connectionError");
    case HttpErrorKind::unknown: return QStringLiteral("unknown");
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks its name.
  return QStringLiteral("unknown");
}

HttpException::HttpException(HttpErrorKind kind, QUrl url, QString message, std::shared_ptr<const Failure> cause,
                             std::optional<HttpResponseHead> response)
    : Failure(std::move(message)),
      _kind(kind),
      _url(std::move(url)),
      _cause(std::move(cause)),
      _response(std::move(response)) {}

std::optional<QString> HttpException::reportMessage() const {
  if (message().isEmpty()) return std::nullopt;
  return message();
}

QString HttpException::toString() const {
  QString text = QStringLiteral("HttpException [%1]: %2").arg(nameOf(_kind), message());
  // A cause often repeats the report's message, as for an oversized body; it is added only when it
  // says something else.
  if (_cause && _cause->message() != message()) text += QStringLiteral(" (") + _cause->toString() + QLatin1Char(')');
  return text;
}

}  // namespace launcher
