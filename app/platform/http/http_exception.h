#pragma once

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "app/platform/failure.h"
#include "app/platform/http/http_response.h"

namespace launcher {

// The operating system could not reach the peer (refused, unreachable, name not found, reset).
class SocketFailure : public Failure {
 public:
  using Failure::Failure;
  QString toString() const override { return QStringLiteral("SocketException: ") + message(); }
};

// The TLS handshake failed, a certificate among the reasons.
class TlsFailure : public Failure {
 public:
  using Failure::Failure;
  QString toString() const override { return QStringLiteral("HandshakeException: ") + message(); }
};

// The connection was made, but the HTTP exchange on it broke (closed early, garbled).
class HttpProtocolFailure : public Failure {
 public:
  using Failure::Failure;
  QString toString() const override { return QStringLiteral("HttpException: ") + message(); }
};

// The body was larger than the request allows; it was dropped and its connection closed.
class OversizedBodyFailure : public Failure {
 public:
  using Failure::Failure;
  QString toString() const override { return QStringLiteral("HttpException: ") + message(); }
};

enum class HttpErrorKind {
  connectionTimeout,
  sendTimeout,
  receiveTimeout,
  badCertificate,
  badResponse,  // the status was rejected
  cancel,
  connectionError,
  unknown,
};

QString nameOf(HttpErrorKind kind);

// The HTTP client's one failure report.
class HttpException : public Failure {
 public:
  HttpException(HttpErrorKind kind, QUrl url, QString message, std::shared_ptr<const Failure> cause = {},
                std::optional<HttpResponseHead> response = std::nullopt);

  HttpErrorKind kind() const { return _kind; }
  const QUrl& url() const { return _url; }
  // The report's own message, when it has one.
  std::optional<QString> reportMessage() const;
  const std::shared_ptr<const Failure>& cause() const { return _cause; }
  const std::optional<HttpResponseHead>& response() const { return _response; }
  // Set when the rejected response had a body that was read.
  QByteArray responseBody;

  template <typename T>
  bool causeIs() const { return dynamic_cast<const T*>(_cause.get()) != nullptr; }

  QString toString() const override;

 private:
  HttpErrorKind _kind;
  QUrl _url;
  std::shared_ptr<const Failure> _cause;
  std::optional<HttpResponseHead> _response;
};

}  // namespace launcher
