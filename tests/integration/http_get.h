#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

namespace testsupport {

// One HTTP answer as a test sees it.
struct HttpAnswer {
  int status = 0;  // 0: no answer (connection failure or time-out)
  QByteArray contentType;
  qint64 contentLength = -1;  // -1: no Content-Length header
  QByteArray contentRange;
  QByteArray body;
  QString error;

  nlohmann::json json() const { return nlohmann::json::parse(body.toStdString()); }
};

// A real request over QNetworkAccessManager, waited for in a nested event loop (the server under
// test runs on the same thread). The URL is taken as written: "%2B" stays "%2B".
inline HttpAnswer httpRequest(const QByteArray& method, const QString& url,
                              const QList<QPair<QByteArray, QByteArray>>& headers = {{"x-service",
                                                                                      "portal"}},
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(url, QUrl::StrictMode));
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  // HEAD through its own call: as a custom verb the client would wait for a body.
  QNetworkReply* reply =
      method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  HttpAnswer answer;
  if (!reply->isFinished()) {
    reply->abort();
    answer.error = QStringLiteral("timed out");
  } else {
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.contentType = reply->rawHeader("Content-Type");
    if (reply->hasRawHeader("Content-Length"))
      answer.contentLength = reply->rawHeader("Content-Length").toLongLong();
    answer.contentRange = reply->rawHeader("Content-Range");
    answer.body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) answer.error = reply->errorString();
  }
  reply->deleteLater();
  return answer;
}

inline HttpAnswer httpGet(const QString& url) { return httpRequest("GET", url); }

// The answer to a POST of a JSON body.
struct PostAnswer {
  int status = 0;  // 0: no answer
  QByteArray retryAfter;
  nlohmann::json body;  // discarded when the answer is not JSON
};

inline PostAnswer postJson(const QString& url, const QByteArray& body,
                           const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  QNetworkReply* reply = manager.post(request, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  PostAnswer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.retryAfter = reply->rawHeader("Retry-After");
  answer.body = nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
  reply->deleteLater();
  return answer;
}

// POSTs every body at once, each on its own connection (so servers really see them at once), and
// gives the statuses in order; 0 for one that got no answer.
inline QList<int> postAll(const QList<QPair<QString, QByteArray>>& posts,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  QNetworkAccessManager manager;
  QList<QNetworkReply*> replies;
  for (const auto& [url, body] : posts) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Connection", "close");
    replies << manager.post(request, body);
  }
  QEventLoop loop;
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (std::all_of(replies.begin(), replies.end(), [](QNetworkReply* r) { return r->isFinished(); })) loop.quit();
  });
  poll.start(10);
  loop.exec();
  QList<int> statuses;
  for (QNetworkReply* reply : replies) {
    statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
  }
  return statuses;
}

// The raw bytes of an answer to a request line written exactly as given (no client-side
// normalising of "..", for instance). Reads the head and a Content-Length body.
inline QByteArray rawHttp(quint16 port, const QByteArray& requestLine,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  QByteArray received;
  QEventLoop loop;
  QObject::connect(&socket, &QTcpSocket::connected, &loop,
                   [&] { socket.write(requestLine + "\r\nHost: 127.0.0.1\r\n\r\n"); });
  QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
    received += socket.readAll();
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    qint64 length = 0;
    for (const QByteArray& line : received.left(headEnd).split('\n')) {
      if (line.toLower().startsWith("content-length:"))
        length = line.mid(15).trimmed().toLongLong();
    }
    if (received.size() >= headEnd + 4 + length) loop.quit();
  });
  QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  return received;
}

}  // namespace testsupport
