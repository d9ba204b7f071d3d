#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

class QEventLoop;
class QObject;
class QTcpServer;

namespace testsupport {

// Header lines in the order they were written, names spelled as written.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
  QByteArray method;
  QByteArray target;  // as on the request line: path and raw query, nothing decoded
  QByteArray version;
  HeaderList headers;
  QByteArray body;
  int connection = 0;  // which accepted connection (0, 1, ...) carried it

  // The first value of the header, names compared without case; a null array when absent.
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const;

  friend void PrintTo(const RecordedRequest& request, std::ostream* out) {
    *out << request.method.toStdString() << ' ' << request.target.toStdString() << " (connection "
         << request.connection << ", " << request.body.size() << " body bytes)";
  }
};

// One answer and the way it is delivered. Built with the factories and refined with the
// modifiers: Response::ok(body).withHeader("ETag", "\"1\"").cutAfter(10).
struct Response {
  enum class Behaviour {
    normal,      // head and whole body
    stall,       // read the request, never answer, keep the connection open
    stallAfter,  // head and the first partialBytes of the body, then silence
    cutAfter,    // head (with the full Content-Length) and partialBytes of the body, then close
    // Close without answering. The network manager sends such a request once more on a new
    // connection, so a test that wants the failure to surface queues two.
    closeAtOnce,
  };
  // A piece of a file sent as the body, read as it is sent.
  struct FileSlice {
    QString path;
    qint64 offset = 0;
    qint64 length = 0;
  };

  int status = 200;
  QByteArray reason;   // empty: the usual phrase for the status
  HeaderList headers;  // Content-Length is added unless present here
  QByteArray body;
  std::optional<FileSlice> file;  // replaces body when set
  Behaviour behaviour = Behaviour::normal;
  qint64 partialBytes = 0;
  qint64 chunkBytes = 0;                    // > 0: the body goes out in chunks of this size...
  std::chrono::milliseconds chunkDelay{0};  // ...with this pause before each next chunk

  static Response of(int status, QByteArray body = {}, HeaderList headers = {});
  static Response ok(QByteArray body = {}, HeaderList headers = {});
  static Response stall();
  static Response closeAtOnce();
  // 206 from the offset of "Range: bytes=N-" (or N-M), 200 without a usable Range, 416 when N
  // is at or past the end. The file is streamed, never loaded whole.
  static Response rangesOf(const RecordedRequest& request, const QByteArray& data);
  static Response rangesOfFile(const RecordedRequest& request, const QString& path);

  Response withHeader(QByteArray name, QByteArray value) const;
  Response withReason(QByteArray phrase) const;
  Response stallAfter(qint64 bodyBytes) const;
  Response cutAfter(qint64 bodyBytes) const;
  Response slowly(qint64 bytesPerChunk, std::chrono::milliseconds delay) const;

  qint64 bodySize() const { return file ? file->length : body.size(); }
};

// An HTTP/1.1 server on 127.0.0.1 for tests that need real sockets and real failures: queued
// answers, stalls, cut bodies, byte ranges, an untrusted certificate. Records every request.
// Runs on the thread that made it; the test must let the event loop run (waitForRequests,
// runTask, a nested QEventLoop) for it to serve.
class LoopbackHttpServer {
 public:
  // tls: a fresh self-signed certificate for localhost and 127.0.0.1; tlsExpired: the same,
  // expired yesterday.
  enum class Mode { plain, tls, tlsExpired };
  using Handler = std::function<Response(const RecordedRequest&)>;

  // Listens at once on a free port; throws std::runtime_error when it cannot.
  explicit LoopbackHttpServer(Mode mode = Mode::plain);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  quint16 port() const;
  QUrl baseUrl() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
  QUrl url(const QString& pathAndQuery) const;  // baseUrl + "/path?query", query kept as written
  // The freshly made self-signed certificate (CN localhost, SAN localhost and 127.0.0.1) in
  // TLS mode; null otherwise.
  QSslCertificate certificate() const { return _certificate; }

  // Answers go to requests in arrival order: queued ones first, then the handler, else the default.
  void enqueue(Response response);
  void setHandler(Handler handler);
  void setDefaultResponse(Response response);  // initially 404
  void serveRanges(QByteArray data);
  void serveFileRanges(QString path);

  const QList<RecordedRequest>& requests() const { return _requests; }
  int connectionCount() const { return _connectionCount; }
  qsizetype queuedResponses() const { return static_cast<qsizetype>(_queue.size()); }

  // Runs the event loop until at least n requests (or connections) arrived; false on time-out.
  bool waitForRequests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool waitForConnections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // In TLS mode: until n connections have finished their handshake.
  bool waitForHandshakes(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // A loopback port nothing listens on (it was free a moment ago).
  static quint16 closedPort();

 private:
  class Listener;
  class Connection;
  friend class Listener;
  friend class Connection;

  void _accept(qintptr descriptor);
  Response _answer(const RecordedRequest& request);
  void _record(RecordedRequest request);
  bool _waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void _wake();

  Mode _mode;
  std::unique_ptr<Listener> _listener;
  std::unique_ptr<QObject> _connections;  // parent of every open connection, and of nothing else
  QSslCertificate _certificate;
  QSslKey _key;
  std::deque<Response> _queue;
  Handler _handler;
  Response _default;
  QList<RecordedRequest> _requests;
  int _connectionCount = 0;
  int _handshakeCount = 0;
  QEventLoop* _waiting = nullptr;
};

}  // namespace testsupport
