#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QPair>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

namespace testsupport {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// An answer as it came off the socket: every header kept (Set-Cookie repeats), nothing followed.
struct RawHttpAnswer {
  int status = 0;  // 0: no answer
  HeaderList headers;
  QByteArray body;

  QByteArray header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
  }
  // The whole Set-Cookie header that sets `name`.
  QByteArray setCookie(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
      if (key.compare("set-cookie", Qt::CaseInsensitive) == 0 && value.startsWith(name + '='))
        return value;
    }
    return {};
  }
  QByteArray cookieValue(const QByteArray& name) const {
    const QByteArray whole = setCookie(name);
    return whole.mid(name.size() + 1).split(';').first();
  }
};

// Parses what arrived once the head and its Content-Length body are complete; status 0 until then.
inline RawHttpAnswer parseRawAnswer(const QByteArray& received) {
  RawHttpAnswer answer;
  const qsizetype end = received.indexOf("\r\n\r\n");
  if (end < 0) return answer;
  const QList<QByteArray> lines = received.left(end).split('\n');
  qint64 length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = lines[i].left(colon).trimmed();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    answer.headers.append({name, value});
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
  }
  if (received.size() < end + 4 + length) return answer;
  answer.status = lines.first().split(' ').value(1).toInt();
  answer.body = received.mid(end + 4, length);
  return answer;
}

// One request written by hand (no cookie jar, no redirects followed; Host 127.0.0.1:PORT unless
// `headers` name one), waited for in a nested event loop so that a server on this thread answers
// it.
inline RawHttpAnswer rawHttpRequest(quint16 port, const QByteArray& method,
                                    const QByteArray& target, const HeaderList& headers = {},
                                    const QByteArray& body = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QTcpSocket socket;
  QByteArray received;
  RawHttpAnswer answer;
  QEventLoop loop;
  QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [name, value] : headers) {
      request += name + ": " + value + "\r\n";
      host = host || name.compare("host", Qt::CaseInsensitive) == 0;
    }
    if (!host) request += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!body.isEmpty() || method == "POST") {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n";
    }
    socket.write(request + "\r\n" + body);
  });
  QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
    received += socket.readAll();
    answer = parseRawAnswer(received);
    if (answer.status != 0) loop.quit();
  });
  QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  loop.exec();
  return answer;
}

}  // namespace testsupport
