#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/platform/http/http_request.h"

namespace launcher {

// What arrives before the body.
struct HttpResponseHead {
  int statusCode = 0;
  QString reasonPhrase;
  HttpHeaders headers;

  std::optional<QByteArray> header(const QByteArray& name) const { return findHeader(headers, name); }
  // -1 when the server did not say.
  qint64 contentLength() const;
};

// A body pulled chunk by chunk, so a large download never sits whole in memory. Reading fails
// with an HttpException (time-out, cancel, broken connection).
class HttpBodyStream {
 public:
  virtual ~HttpBodyStream() = default;
  // The next bytes, at most maxBytes; nullopt once the body has ended.
  virtual QCoro::Task<std::optional<QByteArray>> read(qint64 maxBytes) = 0;
  // Drops the rest of the body and the connection it came on.
  virtual void abort() = 0;
};

// One exchange as the transport gives it back: the head has arrived, the body has not been read.
struct HttpExchange {
  HttpResponseHead head;
  std::unique_ptr<HttpBodyStream> body;
};

struct HttpResponse {
  HttpResponseHead head;
  // The request that was answered (after hooks and redirects).
  HttpRequest request;
  // Every URL that redirected us here, in order.
  QList<QUrl> redirects;
  // The whole body for ResponseType::json and ::bytes.
  QByteArray bytes;
  // The decoded body for ResponseType::json, when the body is JSON.
  std::optional<nlohmann::json> json;
  // The unread body for ResponseType::stream.
  std::shared_ptr<HttpBodyStream> stream;

  int statusCode() const { return head.statusCode; }
};

}  // namespace launcher
