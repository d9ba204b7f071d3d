/*
 * Looks up and replaces headers, builds a request's final URL and decides which statuses count as
 * success.
 */
#include "app/platform/http/http_request.h"

namespace launcher {

std::optional<QByteArray> findHeader(const HttpHeaders& headers, const QByteArray& name) {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

void putHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value) {
  // Removal comes first, so name and value must not refer to entries of this same list.
  headers.removeIf([&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
  headers.append({name, value});
}

bool HttpRequest::isAbsolute(const QString& path) {
  return path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QUrl HttpRequest::uri() const {
  // Joined as they stand, with no slash added: "/v1" and "items" give "/v1items".
  QUrl url(isAbsolute(path) ? path : baseUrl + path);
  if (query.isEmpty()) return url;
  // A query already in the path stays in front: "a?x=1" with y = "2+3" ends in "x=1&y=2%2B3".
  QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
  for (const auto& [key, value] : query) {
    if (!encoded.isEmpty()) encoded += '&';
    encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
  }
  url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
  return url;
}

bool HttpRequest::statusIsValid(int status) const {
  return validateStatus ? validateStatus(status) : status >= 200 && status <= 299;
}

}  // namespace launcher
