#include "tools/update-server/request_guard.h"

#include <QList>
#include <algorithm>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include "tools/update-server/startup_reports.h"

namespace updateserver {

namespace {

// How long a refused connection is still read (and the bytes dropped) after its answer, so that a
// client still sending sees the answer and not a reset.
constexpr int kLingerMs = 2000;
// A chunk-size line or the line end after a chunk's data.
constexpr qsizetype kMaxChunkLineBytes = 1024;

bool isDigits(const QByteArray& text) {
  if (text.isEmpty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

RequestGuard::RequestGuard(QTcpSocket* socket, QObject* httpServer, Answer answer)
    : QObject(socket), _socket(socket), _httpServer(httpServer), _answer(std::move(answer)) {
  _linger.setSingleShot(true);
  connect(&_linger, &QTimer::timeout, this, [this] {
    if (_socket) _socket->abort();
  });
  connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::_onReadyRead);
}

void RequestGuard::_onReadyRead() {
  if (!_socket) return;
  if (_state == State::refused) {
    _drain();
    return;
  }
  // Qt's reader (connected after this one) reads everything available on each readyRead, inside a
  // transaction it commits per request; so what is available here is exactly what it has not seen.
  const qint64 available = _socket->bytesAvailable();
  if (available <= 0) return;
  _feed(_socket->peek(available));
}

bool RequestGuard::_takeLine(const char* data, qsizetype size, qsizetype& at, qsizetype limit,
                             int status, const QString& tooLong) {
  while (at < size) {
    const char c = data[at++];
    if (c == '\n') return true;
    if (_line.size() >= limit) {
      _refuse(status, tooLong);
      return false;
    }
    _line.append(c);
  }
  return false;
}

void RequestGuard::_feed(const QByteArray& bytes) {
  const char* data = bytes.constData();
  const qsizetype size = bytes.size();
  qsizetype at = 0;
  while (at < size && _state != State::refused) {
    switch (_state) {
      case State::head: {
        const char c = data[at++];
        // Empty lines before a request line are allowed and skipped.
        if (_head.isEmpty() && (c == '\r' || c == '\n')) break;
        if (_head.size() >= kMaxRequestHeadBytes) {
          _refuse(431, QStringLiteral("a request head may hold at most %1 bytes").arg(kMaxRequestHeadBytes));
          break;
        }
        _head.append(c);
        if (c == '\n' && (_head.endsWith("\n\r\n") || _head.endsWith("\n\n"))) _endHead();
        break;
      }
      case State::body: {
        const qint64 take = std::min<qint64>(_remaining, size - at);
        at += take;
        _remaining -= take;
        if (_remaining == 0) _state = State::head;
        break;
      }
      case State::chunkSize: {
        if (!_takeLine(data, size, at, kMaxChunkLineBytes, 400, QStringLiteral("a chunk size line is too long"))) {
          break;
        }
        QByteArray sizeText = _line.trimmed();
        _line.clear();
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0) sizeText = sizeText.left(extension).trimmed();
        bool ok = !sizeText.isEmpty() && sizeText.size() <= 15;
        const qint64 chunk = ok ? sizeText.toLongLong(&ok, 16) : 0;
        if (!ok || chunk < 0) {
          _refuse(400, QStringLiteral("a chunked body has a malformed chunk size"));
          break;
        }
        if (chunk == 0) {
          _trailerBytes = 0;
          _state = State::trailer;
          break;
        }
        if (_bodyTotal + chunk > kMaxRequestBodyBytes) {
          _refuse(413, _target.startsWith(kStartupReportPath)
                           ? QStringLiteral("a startup report may hold at most %1 bytes").arg(kMaxRequestBodyBytes)
                           : QStringLiteral("a request body may hold at most %1 bytes").arg(kMaxRequestBodyBytes));
          break;
        }
        _bodyTotal += chunk;
        _remaining = chunk;
        _state = State::chunkData;
        break;
      }
      case State::chunkData: {
        const qint64 take = std::min<qint64>(_remaining, size - at);
        at += take;
        _remaining -= take;
        if (_remaining == 0) _state = State::chunkDataEnd;
        break;
      }
      case State::chunkDataEnd: {
        if (!_takeLine(data, size, at, kMaxChunkLineBytes, 400, QStringLiteral("a chunk is longer than its size"))) {
          break;
        }
        const bool empty = _line.trimmed().isEmpty();
        _line.clear();
        if (!empty) {
          _refuse(400, QStringLiteral("a chunk is longer than its size"));
          break;
        }
        _state = State::chunkSize;
        break;
      }
      case State::trailer: {
        const qsizetype before = at;
        const bool complete = _takeLine(data, size, at, kMaxRequestHeadBytes, 431,
                                        QStringLiteral("a request head may hold at most %1 bytes").arg(kMaxRequestHeadBytes));
        _trailerBytes += at - before;
        if (_trailerBytes > kMaxRequestHeadBytes) {
          _refuse(431, QStringLiteral("a request head may hold at most %1 bytes").arg(kMaxRequestHeadBytes));
          break;
        }
        if (!complete) break;
        const bool last = _line.trimmed().isEmpty();
        _line.clear();
        if (last) _state = State::head;
        break;
      }
      case State::refused:
        break;
    }
  }
}

bool RequestGuard::_endHead() {
  const QByteArray head = _head;
  _head.clear();
  QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  _method = requestLine.value(0);
  _target = requestLine.value(1);
  _bodyTotal = 0;

  std::optional<qint64> contentLength;
  QByteArray transferEncoding;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines.at(i);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      bool ok = isDigits(value) && value.size() <= 18;
      const qint64 length = ok ? value.toLongLong(&ok) : -1;
      if (!ok || (contentLength && *contentLength != length)) {
        _refuse(400, QStringLiteral("the Content-Length header is not one whole number"));
        return false;
      }
      contentLength = length;
    } else if (name == "transfer-encoding") {
      if (!transferEncoding.isEmpty()) transferEncoding += ',';
      transferEncoding += value.toLower();
    }
  }

  if (!transferEncoding.isEmpty()) {
    // Only "chunked" alone: anything else, or chunked with a length beside it, cannot be framed
    // the same way by every reader and is refused.
    QList<QByteArray> codings = transferEncoding.split(',');
    for (QByteArray& coding : codings) coding = coding.trimmed();
    codings.removeAll(QByteArray());
    if (codings != QList<QByteArray>{"chunked"} || contentLength) {
      _refuse(400, QStringLiteral("only Transfer-Encoding: chunked is accepted, without Content-Length"));
      return false;
    }
    _state = State::chunkSize;
    return true;
  }
  const qint64 length = contentLength.value_or(0);
  if (length > kMaxRequestBodyBytes) {
    _refuse(413, _target.startsWith(kStartupReportPath)
                     ? QStringLiteral("a startup report may hold at most %1 bytes").arg(kMaxRequestBodyBytes)
                     : QStringLiteral("a request body may hold at most %1 bytes").arg(kMaxRequestBodyBytes));
    return false;
  }
  _remaining = length;
  _state = length > 0 ? State::body : State::head;
  return true;
}

void RequestGuard::_refuse(int status, const QString& message) {
  _state = State::refused;
  if (!_socket) return;
  // Qt's reader never sees another byte of this connection; the request it may have begun stays
  // unfinished and goes with the socket.
  if (_httpServer) disconnect(_socket, &QTcpSocket::readyRead, _httpServer, nullptr);
  if (_socket->isTransactionStarted()) _socket->commitTransaction();
  _drain();
  _socket->write(_answer({status, _method, _target, message}));
  connect(_socket, &QTcpSocket::bytesWritten, this, &RequestGuard::_closeWhenWritten);
  _linger.start(kLingerMs);
  _closeWhenWritten();
}

void RequestGuard::_drain() {
  if (!_socket) return;
  // Read and dropped: nothing of it stays in memory.
  while (_socket->bytesAvailable() > 0) _socket->skip(_socket->bytesAvailable());
}

void RequestGuard::_closeWhenWritten() {
  if (!_socket || _socket->bytesToWrite() > 0) return;
  disconnect(_socket, &QTcpSocket::bytesWritten, this, &RequestGuard::_closeWhenWritten);
#ifdef Q_OS_UNIX
  // The answer is complete: the client sees the end of it at once, while what it still sends is
  // read and dropped until it stops or the linger time is over.
  ::shutdown(static_cast<int>(_socket->socketDescriptor()), SHUT_WR);
#endif
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  // Before QAbstractHttpServer connects its own reader (it does when it takes the connection).
  new RequestGuard(socket, _httpServer, _answer);
  addPendingConnection(socket);
}

}  // namespace updateserver
