#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "app/platform/http/cancel_token.h"

namespace launcher {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Finds a header by name, ignoring ASCII case, as HTTP does.
std::optional<QByteArray> findHeader(const HttpHeaders& headers, const QByteArray& name);
// Replaces every header of that name (any case) with one entry.
void putHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value);

enum class ResponseType {
  json,    // the body is read whole and decoded as JSON when it is JSON
  bytes,   // the body is read whole
  stream,  // the body is handed over unread, to be pulled in chunks
};

// One request as hooks and transports see it. A path that is an absolute URL is the whole URL;
// otherwise the URL is the base URL followed by the path.
struct HttpRequest {
  QByteArray method = "GET";
  QString baseUrl;
  QString path;
  // Percent-encoded as a whole ("+" travels as %2B), appended in this order.
  QList<QPair<QString, QString>> query;
  HttpHeaders headers;
  std::optional<QByteArray> body;
  ResponseType responseType = ResponseType::json;
  // Which statuses count as success; empty means 200 to 299.
  std::function<bool(int)> validateStatus;
  bool followRedirects = true;
  int maxRedirects = 5;
  // Unset: the client's defaults. Zero: no limit.
  std::optional<std::chrono::milliseconds> connectTimeout;
  std::optional<std::chrono::milliseconds> sendTimeout;
  std::optional<std::chrono::milliseconds> receiveTimeout;
  // For ResponseType::json and ::bytes only; a streamed body is its reader's business.
  // Unset: the client's defaults. Zero: no limit.
  std::optional<qint64> maxBodyBytes;
  // Connecting, sending, the head and the whole body together, redirects included.
  std::optional<std::chrono::milliseconds> totalTimeout;
  // When totalTimeout runs out, set by the client as it starts the request; never expires
  // without one.
  QDeadlineTimer deadline{QDeadlineTimer::Forever};
  std::optional<CancelToken> cancelToken;

  static bool isAbsolute(const QString& path);
  // The full URL with the query.
  QUrl uri() const;
  bool statusIsValid(int status) const;
};

}  // namespace launcher
