/*
 * Serves HTTP/1.x on the loopback address from inside the test process, in plain text or over TLS
 * with a certificate made at construction. Each accepted descriptor becomes a Connection, which
 * cuts requests out of its buffer, gets a Response from the server, has the request recorded and
 * then writes the answer piece by piece. A Response is a plain value that also describes
 * misbehaviour such as silence, an early cut or slow delivery. There is no thread here: everything
 * moves only while Qt events run, which the waitFor methods see to with a nested loop that _wake
 * ends.
 */
#include "tests/support/loopback_http_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace testsupport {

namespace {

// Small pieces and a bounded write buffer keep a 1 GiB file from landing in memory.
constexpr qint64 kPieceBytes = 64 * 1024;
// The limit is tested before a piece is added, so the pending bytes can pass it by up to one
// piece, 256 KiB + 64 KiB.
constexpr qint64 kMaxPendingWrite = 256 * 1024;
// Applies only while the blank line that ends the head is still missing, so that an endless head
// cannot grow the buffer without bound.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

bool sameName(const QByteArray& a, const QByteArray& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first header of that name wins. An empty value is still a value, so it differs from an
// absent header.
std::optional<QByteArray> findHeader(const HeaderList& headers, const QByteArray& name) {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

// Looks through repeated headers and comma lists alike: "Connection: Upgrade, close" holds the
// token "close".
bool hasToken(const HeaderList& headers, const QByteArray& name, const QByteArray& token) {
  for (const auto& [key, value] : headers) {
    if (!sameName(key, name)) continue;
    for (const QByteArray& part : value.split(',')) {
      if (sameName(part.trimmed(), token)) return true;
    }
  }
  return false;
}

QByteArray reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// On incomplete the caller keeps the buffer and waits for more bytes. After malformed the start of
// the next request is unknown, so the connection has to end.
enum class Parse { incomplete, complete, malformed };

// Takes one whole request off the front of the buffer. Bare LF line ends are accepted too.
Parse takeRequest(QByteArray& inbox, RecordedRequest& out) {
  // Blank lines ahead of a request are dropped. A lone CR stays until its LF arrives.
  while (inbox.startsWith("\r\n") || inbox.startsWith('\n'))
    inbox.remove(0, inbox.startsWith('\n') ? 1 : 2);
  qsizetype end = inbox.indexOf("\r\n\r\n");
  qsizetype separator = 4;
  const qsizetype bareEnd = inbox.indexOf("\n\n");
  // The earlier terminator ends the head, so a blank line inside a body is not taken for it. For
  // "GET / HTTP/1.1\n\n" the end is 14 and the separator 2, so the body starts at 16.
  if (bareEnd >= 0 && (end < 0 || bareEnd < end)) {
    end = bareEnd;
    separator = 2;
  }
  if (end < 0) return inbox.size() > kMaxHeadBytes ? Parse::malformed : Parse::incomplete;

  QList<QByteArray> lines = inbox.left(end).split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
  if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
      !requestLine[2].startsWith("HTTP/1.")) {
    return Parse::malformed;
  }
  RecordedRequest request;
  request.method = requestLine[0];
  request.target = requestLine[1];
  request.version = requestLine[2];
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    // Refuses a line with no colon, one with an empty name, and a folded line that continues the
    // header before it.
    if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t')) return Parse::malformed;
    const QByteArray name = line.left(colon);
    if (name.contains(' ') || name.contains('\t')) return Parse::malformed;
    request.headers.append({name, line.mid(colon + 1).trimmed()});
  }
  // Without this the length would count as 0 and the chunks would be parsed as the next request.
  if (request.hasHeader("Transfer-Encoding"))
    return Parse::malformed;  // chunked uploads unsupported

  qint64 length = 0;
  bool lengthSeen = false;
  for (const auto& [name, value] : request.headers) {
    if (!sameName(name, "Content-Length")) continue;
    bool ok = false;
    const qint64 parsed = value.toLongLong(&ok);
    // Repeated lengths pass only when they agree; otherwise the end of the body would be
    // ambiguous.
    if (!ok || parsed < 0 || (lengthSeen && parsed != length)) return Parse::malformed;
    length = parsed;
    lengthSeen = true;
  }
  const qsizetype bodyStart = end + separator;
  // Nothing but leading blank lines has been removed so far, so the same head is simply parsed
  // again when more of the body arrives.
  if (inbox.size() - bodyStart < length) return Parse::incomplete;
  request.body = inbox.mid(bodyStart, length);
  inbox.remove(0, bodyStart + length);
  out = std::move(request);
  return Parse::complete;
}

// What to send of a body of `size` bytes for the request's Range header.
struct Span {
  // 200 for the whole body, 206 for a part, 416 when the range starts at or after the end; length
  // is then 0.
  int status;
  qint64 first;
  qint64 length;
};

// For a size of 100, "bytes=90-200" is clipped to last = 99 and gives first 90, length 10;
// "bytes=40-" gives length 60; "bytes=100-" gives 416.
Span spanFor(const RecordedRequest& request, qint64 size) {
  const Span whole{200, 0, size};
  // Anything but a single "bytes=first-[last]" is ignored, as a server without range
  // support would.
  QByteArray range = request.header("Range").trimmed();
  if (!range.startsWith("bytes=") || range.contains(',')) return whole;
  range = range.mid(6);
  const qsizetype dash = range.indexOf('-');
  // A dash at position 0 is the suffix form, such as "bytes=-500"; it gets the whole body, as does
  // a value with no dash.
  if (dash <= 0) return whole;
  bool ok = false;
  const qint64 first = range.left(dash).trimmed().toLongLong(&ok);
  if (!ok || first < 0) return whole;
  qint64 last = size - 1;
  const QByteArray lastText = range.mid(dash + 1).trimmed();
  if (!lastText.isEmpty()) {
    const qint64 parsed = lastText.toLongLong(&ok);
    if (!ok || parsed < first) return whole;
    last = std::min(parsed, size - 1);
  }
  // With an empty body every well-formed range ends here, since first is at least 0.
  if (first >= size) return {416, 0, 0};
  return {206, first, last - first + 1};
}

HeaderList rangeHeaders(const Span& span, qint64 size) {
  HeaderList headers{{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}};
  if (span.status == 206) {
    // The end in Content-Range is inclusive: first 90 and length 10 of 100 bytes give "bytes
    // 90-99/100".
    headers.append({"Content-Range", QByteArray("bytes ") + QByteArray::number(span.first) + '-' +
                                         QByteArray::number(span.first + span.length - 1) + '/' +
                                         QByteArray::number(size)});
  } else if (span.status == 416) {
    headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
  }
  return headers;
}

// --- self-signed identity -------------------------------------------------------------------

template <auto Free>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;

// Throws on the first failed step, so later steps may rely on the earlier ones. The owning
// pointers free what was built up to then.
void require(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + step + " failed");
}

QByteArray pem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The memory BIO owns the data, so it is copied out before the BIO is freed on return.
  return QByteArray(data, size);
}

// Builds the key and the certificate with OpenSSL, then carries both over to Qt's types as PEM
// text. A failure throws.
std::pair<QSslCertificate, QSslKey> makeSelfSignedIdentity(bool expired) {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "key generation");

  CertificatePtr cert(X509_new());
  require(cert != nullptr, "X509_new");
  require(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  // A fresh serial each time: a client that saw an earlier certificate must not mix them up.
  require(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()),
                                  QRandomGenerator::global()->generate64() >> 1) == 1,
          "serial");
  // Expired: valid for a day that ended yesterday.
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -2 * 24 * 3600 : -3600) != nullptr, "notBefore");
  // Offsets are seconds from now. The normal certificate runs from one hour ago to seven days
  // ahead (604800); the expired one from 172800 to 86400 seconds ago.
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -24 * 3600 : 7 * 24 * 3600) != nullptr, "notAfter");
  require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                     0) == 1,
          "subject");
  require(X509_set_issuer_name(cert.get(), name) == 1, "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject here. The "hash" identifier is computed from the
  // subject's public key, so the key must already be set.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // No key usage limits: a trusting client uses this very certificate as its anchor, and
  // the anchor must be allowed to have signed itself.
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    // X509_add_ext stores a copy, so this pointer still frees its own extension.
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension != nullptr && X509_add_ext(cert.get(), extension.get(), -1) == 1,
            "extension");
  }
  // Signing comes last because the signature covers all the fields set above. It returns the
  // signature's size, hence the test for more than 0.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  const QByteArray certificatePem =
      pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  const QByteArray keyPem = pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  QSslCertificate certificate(certificatePem, QSsl::Pem);
  QSslKey privateKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
  require(!certificate.isNull() && !privateKey.isNull(), "loading into Qt");
  return {certificate, privateKey};
}

}  // namespace

// --- requests and responses ------------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray& name) const {
  // Absent and empty look the same here; hasHeader tells them apart.
  return findHeader(headers, name).value_or(QByteArray());
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
  return findHeader(headers, name).has_value();
}

Response Response::of(int status, QByteArray body, HeaderList headers) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

Response Response::ok(QByteArray body, HeaderList headers) {
  return of(200, std::move(body), std::move(headers));
}

Response Response::stall() {
  Response response;
  response.behaviour = Behaviour::stall;
  return response;
}

Response Response::closeAtOnce() {
  Response response;
  response.behaviour = Behaviour::closeAtOnce;
  return response;
}

Response Response::rangesOf(const RecordedRequest& request, const QByteArray& data) {
  const Span span = spanFor(request, data.size());
  return of(span.status, data.mid(span.first, span.length), rangeHeaders(span, data.size()));
}

Response Response::rangesOfFile(const RecordedRequest& request, const QString& path) {
  const QFileInfo info(path);
  // A wrong path answers 500 with the path in the body, which sets it apart from the 404 that the
  // server starts out with as its default.
  if (!info.isFile()) return of(500, "cannot read " + path.toUtf8());
  const Span span = spanFor(request, info.size());
  Response response = of(span.status, {}, rangeHeaders(span, info.size()));
  // Only the position is noted here. The connection opens the file when it starts to answer, so
  // the file must stay in place and keep its size until it is sent.
  response.file = FileSlice{path, span.first, span.length};
  return response;
}

// Works on a copy, so calls can be chained and a shared Response stays as it was. It appends: an
// existing header of the same name is kept and sent as well.
Response Response::withHeader(QByteArray name, QByteArray value) const {
  Response response = *this;
  response.headers.append({std::move(name), std::move(value)});
  return response;
}

Response Response::withReason(QByteArray phrase) const {
  Response response = *this;
  response.reason = std::move(phrase);
  return response;
}

// The head still announces the full size: for a body of 1000 bytes, stallAfter(300) promises 1000,
// sends 300 and then leaves the connection open. It shares its two fields with cutAfter, so the
// later call wins.
Response Response::stallAfter(qint64 bodyBytes) const {
  Response response = *this;
  response.behaviour = Behaviour::stallAfter;
  response.partialBytes = bodyBytes;
  return response;
}

Response Response::cutAfter(qint64 bodyBytes) const {
  Response response = *this;
  response.behaviour = Behaviour::cutAfter;
  response.partialBytes = bodyBytes;
  return response;
}

// Uses fields of its own, so it can be combined with stallAfter or cutAfter.
Response Response::slowly(qint64 bytesPerChunk, std::chrono::milliseconds delay) const {
  Response response = *this;
  response.chunkBytes = bytesPerChunk;
  response.chunkDelay = delay;
  return response;
}

// --- sockets ---------------------------------------------------------------------------------

class LoopbackHttpServer::Listener : public QTcpServer {
 public:
  explicit Listener(LoopbackHttpServer& server) : _server(server) {}

 protected:
  // Takes the raw descriptor before QTcpServer wraps it in a plain socket, so the server can
  // choose a TLS socket instead.
  void incomingConnection(qintptr descriptor) override { _server._accept(descriptor); }

 private:
  LoopbackHttpServer& _server;
};

// One client connection: reads requests one after another and writes each answer in turn.
class LoopbackHttpServer::Connection : public QObject {
 public:
  Connection(LoopbackHttpServer& server, QTcpSocket* socket, int index, QObject* parent)
      : QObject(parent), _server(server), _socket(socket), _index(index) {
    _socket->setParent(this);
    _chunkTimer.setSingleShot(true);
    // The pause is over: go back to sending and write the next chunk.
    connect(&_chunkTimer, &QTimer::timeout, this, [this] {
      _state = State::sending;
      _pump();
    });
    connect(_socket, &QIODevice::readyRead, this, &Connection::_onReadyRead);
    // This signal also arrives for bytes written before a pause. Without the state check it would
    // cut the pause short.
    connect(_socket, &QIODevice::bytesWritten, this, [this] {
      if (_state == State::sending) _pump();
    });
    connect(_socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
    connect(_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
      // A client that rejects our certificate leaves a half-open TLS socket behind.
      if (_socket->state() != QAbstractSocket::ConnectedState ||
          _socket->error() == QAbstractSocket::SslHandshakeFailedError) {
        // The state is set before abort, which can emit signals that come back into this object. A
        // second deleteLater does no harm.
        _state = State::closing;
        _socket->abort();
        deleteLater();
      }
    });
  }

  ~Connection() override {
    // abort can emit disconnected, whose slot must not run on an object that is being destroyed.
    disconnect(_socket, nullptr, this, nullptr);
    _socket->abort();
  }

 private:
  // Requests are parsed only in idle. betweenChunks waits for the timer, silent keeps the socket
  // open but answers nothing more, and closing starts nothing new.
  enum class State { idle, sending, betweenChunks, silent, closing };

  void _onReadyRead() {
    // The socket is emptied even in the silent and closing states, where the bytes are thrown
    // away.
    const QByteArray data = _socket->readAll();
    if (_state == State::silent || _state == State::closing) return;
    _inbox += data;
    _serveNext();
  }

  void _serveNext() {
    // While an answer is under way the state is not idle, so further requests wait in _inbox.
    // _finish calls back here once the answer is out.
    while (_state == State::idle) {
      RecordedRequest request;
      switch (takeRequest(_inbox, request)) {
        case Parse::incomplete:
          return;
        case Parse::malformed:
          qWarning("loopback server: malformed request, answering 400");
          // A malformed request is neither recorded nor given a queued response.
          _state = State::closing;
          _socket->write(
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          _socket->disconnectFromHost();
          return;
        case Parse::complete: {
          request.connection = _index;
          const Response response = _server._answer(request);
          // HTTP/1.0 closes unless the client asks to keep the connection; later versions keep it
          // unless the client asks to close.
          const bool keepAlive = request.version == "HTTP/1.0"
                                     ? hasToken(request.headers, "Connection", "keep-alive")
                                     : !hasToken(request.headers, "Connection", "close");
          const bool headOnly = request.method == "HEAD";
          // The request is moved away here, so everything needed from it is worked out above.
          // Recording comes before the answer starts, so a stalled or refused request counts too.
          _server._record(std::move(request));
          _start(response, keepAlive, headOnly);
          break;
        }
      }
    }
  }

  void _start(const Response& response, bool keepAlive, bool headOnly) {
    using Behaviour = Response::Behaviour;
    if (response.behaviour == Behaviour::stall) {
      _state = State::silent;
      return;
    }
    if (response.behaviour == Behaviour::closeAtOnce) {
      _close();
      return;
    }
    _response = response;
    _closeAfterwards = !keepAlive || hasToken(response.headers, "Connection", "close");
    _sent = 0;
    // HEAD sends no body bytes, yet the Content-Length below still gives the full size.
    _toSend = headOnly ? 0 : response.bodySize();
    if (response.behaviour == Behaviour::stallAfter || response.behaviour == Behaviour::cutAfter) {
      // A negative count becomes 0 and one beyond the body becomes the whole body; the stall or
      // cut then follows the last byte.
      _toSend = std::clamp<qint64>(response.partialBytes, 0, _toSend);
    }
    _file.reset();
    // The file is opened before the head is written, so a failure closes the connection without a
    // half-made answer. A HEAD request does not open it.
    if (response.file && _toSend > 0) {
      _file = std::make_unique<QFile>(response.file->path);
      if (!_file->open(QIODevice::ReadOnly) || !_file->seek(response.file->offset)) {
        qWarning("loopback server: cannot read %s", qPrintable(response.file->path));
        _close();
        return;
      }
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      (response.reason.isEmpty() ? reasonFor(response.status) : response.reason) +
                      "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // A Content-Length supplied by the response goes out as given, even if it disagrees with the
    // body.
    if (!findHeader(response.headers, "Content-Length")) {
      head += "Content-Length: " + QByteArray::number(response.bodySize()) + "\r\n";
    }
    if (!keepAlive && !findHeader(response.headers, "Connection")) head += "Connection: close\r\n";
    head += "\r\n";
    _socket->write(head);
    _state = State::sending;
    // With no body to send, this goes straight on to _finish.
    _pump();
  }

  void _pump() {
    while (_state == State::sending && _sent < _toSend) {
      if (_socket->bytesToWrite() >= kMaxPendingWrite) return;  // bytesWritten resumes
      qint64 size = std::min(kPieceBytes, _toSend - _sent);
      // 100000 bytes normally go out as 65536 and 34464. With chunkBytes 30000 they go as three
      // chunks of 30000 and one of 10000, with three pauses. A chunk above 64 KiB is held to 64
      // KiB.
      if (_response.chunkBytes > 0) size = std::min(size, _response.chunkBytes);
      QByteArray piece;
      if (_file) {
        piece = _file->read(size);
        // The length has already been promised in the head, so closing early is the only way left
        // to signal the failure.
        if (piece.size() != size) {
          qWarning("loopback server: short read from %s", qPrintable(_file->fileName()));
          _close();
          return;
        }
      } else {
        piece = QByteArray::fromRawData(_response.body.constData() + _sent, size);
      }
      _sent += size;
      _socket->write(piece);
      // No pause follows the last chunk; the loop ends and the answer is finished.
      if (_response.chunkBytes > 0 && _sent < _toSend) {
        _state = State::betweenChunks;
        _chunkTimer.start(_response.chunkDelay);
        return;
      }
    }
    if (_state == State::sending && _sent >= _toSend) _finish();
  }

  void _finish() {
    _file.reset();
    switch (_response.behaviour) {
      // The state never returns to idle after a stall, so later requests on this connection go
      // unanswered.
      case Response::Behaviour::stallAfter:
        _state = State::silent;
        return;
      case Response::Behaviour::cutAfter:
        _close();
        return;
      default:
        break;
    }
    if (_closeAfterwards) {
      _close();
      return;
    }
    _state = State::idle;
    _serveNext();  // a pipelined request may already wait
  }

  // Pending bytes still go out before the FIN.
  void _close() {
    _state = State::closing;
    // Once the socket reports disconnected, the connection deletes itself.
    _socket->disconnectFromHost();
  }

  LoopbackHttpServer& _server;
  QTcpSocket* _socket;
  int _index;
  // Received bytes not yet parsed; may hold part of a request or several of them.
  QByteArray _inbox;
  State _state = State::idle;
  // A copy, because sending can stretch over many turns of the event loop.
  Response _response;
  bool _closeAfterwards = false;
  qint64 _sent = 0;
  // Counts body bytes only, like _sent; the head is in neither.
  qint64 _toSend = 0;
  std::unique_ptr<QFile> _file;
  QTimer _chunkTimer;
};

// --- server ----------------------------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(Mode mode)
    : _mode(mode),
      _listener(std::make_unique<Listener>(*this)),
      _connections(std::make_unique<QObject>()),
      _default(Response::of(404, "no response queued\n")) {
  if (_mode != Mode::plain) std::tie(_certificate, _key) = makeSelfSignedIdentity(_mode == Mode::tlsExpired);
  // Port 0 lets the system pick a free port, so servers can run side by side; port() tells which
  // one it was.
  if (!_listener->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("loopback server: cannot listen: " +
                             _listener->errorString().toStdString());
  }
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Connections call back into this object; they go before the rest of it does.
  _listener->close();
  _connections.reset();
}

quint16 LoopbackHttpServer::port() const { return _listener->serverPort(); }

QUrl LoopbackHttpServer::baseUrl() const {
  // The numeric address matches the IP entry in the certificate's alternative names.
  return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                  .arg(_mode != Mode::plain ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(port()));
}

QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const {
  // The text is appended right after the port, so it must start with a slash. Strict mode makes a
  // badly encoded path an invalid URL instead of repairing it.
  return QUrl(baseUrl().toString() + pathAndQuery, QUrl::StrictMode);
}

void LoopbackHttpServer::enqueue(Response response) { _queue.push_back(std::move(response)); }

void LoopbackHttpServer::setHandler(Handler handler) { _handler = std::move(handler); }

void LoopbackHttpServer::setDefaultResponse(Response response) { _default = std::move(response); }

// Replaces any handler set before. Queued responses still go first.
void LoopbackHttpServer::serveRanges(QByteArray data) {
  setHandler([data = std::move(data)](const RecordedRequest& request) {
    return Response::rangesOf(request, data);
  });
}

void LoopbackHttpServer::serveFileRanges(QString path) {
  setHandler([path = std::move(path)](const RecordedRequest& request) {
    return Response::rangesOfFile(request, path);
  });
}

// Counts all requests since the server was created, not those since the last call.
bool LoopbackHttpServer::waitForRequests(int n, std::chrono::milliseconds timeout) {
  return _waitFor([&] { return _requests.size() >= n; }, timeout);
}

// A connection counts once its socket is adopted, before any TLS handshake.
bool LoopbackHttpServer::waitForConnections(int n, std::chrono::milliseconds timeout) {
  return _waitFor([&] { return _connectionCount >= n; }, timeout);
}

// Stays at 0 in plain mode, so waiting for one there runs into the timeout.
bool LoopbackHttpServer::waitForHandshakes(int n, std::chrono::milliseconds timeout) {
  return _waitFor([&] { return _handshakeCount >= n; }, timeout);
}

quint16 LoopbackHttpServer::closedPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("loopback server: no free port: " + probe.errorString().toStdString());
  }
  const quint16 port = probe.serverPort();
  // The port is given up again, so connecting to it is refused as long as nothing else has taken
  // it.
  probe.close();
  return port;
}

void LoopbackHttpServer::_accept(qintptr descriptor) {
  QTcpSocket* socket = nullptr;
  if (_mode != Mode::plain) {
    auto* tls = new QSslSocket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(_certificate);
    configuration.setPrivateKey(_key);
    // The server does not ask the client for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(configuration);
    socket = tls;
  } else {
    socket = new QTcpSocket;
  }
  if (!socket->setSocketDescriptor(descriptor)) {
    qWarning("loopback server: cannot adopt a connection: %s", qPrintable(socket->errorString()));
    // No Connection owns the socket yet, so it is deleted here. The failed attempt is not counted.
    delete socket;
    return;
  }
  // No pointer is kept: the connection is a child of _connections and deletes itself on
  // disconnect. Indexes start at 0, so the first connection has index 0 when the count becomes 1.
  new Connection(*this, socket, _connectionCount++, _connections.get());
  if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
    QObject::connect(tls, &QSslSocket::encrypted, tls, [this] {
      ++_handshakeCount;
      _wake();
    });
    // Started after the Connection has hooked up its signals, so a failed handshake reaches its
    // error handler.
    tls->startServerEncryption();
  }
  _wake();
}

Response LoopbackHttpServer::_answer(const RecordedRequest& request) {
  // Queued responses come first and are used once each, then the handler, then the default. The
  // queue is shared by all connections, so the order in which requests are parsed decides who gets
  // which.
  if (!_queue.empty()) {
    Response response = std::move(_queue.front());
    _queue.pop_front();
    return response;
  }
  return _handler ? _handler(request) : _default;
}

void LoopbackHttpServer::_record(RecordedRequest request) {
  _requests.append(std::move(request));
  _wake();
}

bool LoopbackHttpServer::_waitFor(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  // A wake only says that something changed, so the condition is tested again each time, with the
  // time that is left.
  while (!done()) {
    const qint64 left = timeout.count() - clock.elapsed();
    if (left <= 0) return false;
    QEventLoop loop;
    QTimer::singleShot(left, &loop, &QEventLoop::quit);
    // The previous loop is remembered and put back, so a wait started from within another wait
    // leaves the outer one in place.
    QEventLoop* outer = std::exchange(_waiting, &loop);
    loop.exec();
    _waiting = outer;
  }
  return true;
}

void LoopbackHttpServer::_wake() {
  // Nothing is lost when no wait is running, since the conditions read stored counts and not the
  // wake itself.
  if (_waiting) _waiting->quit();
}

}  // namespace testsupport
