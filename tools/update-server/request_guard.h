#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace updateserver {

// The most a request head (request line and headers) and a request body may hold. Qt's HTTP server
// reads a whole request into memory before anyone sees it, so these are enforced on the bytes as
// they arrive, before Qt reads them (RequestGuard below).
inline constexpr qint64 kMaxRequestHeadBytes = 32 * 1024;
inline constexpr qint64 kMaxRequestBodyBytes = 64 * 1024;

// A request the guard answered itself: its status and JSON error text, and what to log.
struct GuardRefusal {
  int status = 0;
  QByteArray method;
  QByteArray target;
  QString message;
};

// Watches one connection's bytes ahead of QAbstractHttpServer (its readyRead slot is connected
// first) and follows the HTTP/1.1 framing: heads, bodies by Content-Length, chunked bodies. A head
// larger than kMaxRequestHeadBytes (431), a body declared or sent larger than kMaxRequestBodyBytes
// (413) or framing it cannot follow (400) is answered here with a JSON error and "Connection: close";
// Qt's reader is cut off before it reads the body, what still arrives is read and dropped for a
// short while (so the client sees the answer rather than a reset) and the connection is closed.
// Lives as a child of the socket.
class RequestGuard : public QObject {
 public:
  using Answer = std::function<QByteArray(const GuardRefusal&)>;

  // httpServer: the object whose slots read the socket for Qt (they are disconnected on refusal).
  // answer: the whole response to write for a refusal (also the place to log it).
  RequestGuard(QTcpSocket* socket, QObject* httpServer, Answer answer);

 private:
  enum class State { head, body, chunkSize, chunkData, chunkDataEnd, trailer, refused };

  void _onReadyRead();
  void _feed(const QByteArray& bytes);
  bool _endHead();
  // Reads one line (up to and without "\n") into _line; false while incomplete.
  bool _takeLine(const char* data, qsizetype size, qsizetype& at, qsizetype limit, int status,
                 const QString& tooLong);
  void _refuse(int status, const QString& message);
  void _drain();
  void _closeWhenWritten();

  QPointer<QTcpSocket> _socket;
  QPointer<QObject> _httpServer;
  Answer _answer;
  State _state = State::head;
  QByteArray _head;
  QByteArray _line;
  QByteArray _method;
  QByteArray _target;
  qint64 _remaining = 0;
  qint64 _bodyTotal = 0;
  qint64 _trailerBytes = 0;
  QTimer _linger;
};

// A QTcpServer whose every accepted connection gets a RequestGuard before it is handed on.
class GuardedTcpServer : public QTcpServer {
 public:
  GuardedTcpServer(QObject* httpServer, RequestGuard::Answer answer, QObject* parent = nullptr)
      : QTcpServer(parent), _httpServer(httpServer), _answer(std::move(answer)) {}

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  QObject* _httpServer;
  RequestGuard::Answer _answer;
};

}  // namespace updateserver
