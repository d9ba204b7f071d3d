// The loopback server is what other tests trust to produce real network failures: each
// behaviour must reach a real client exactly as described, and every request must be recorded.
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include "tests/support/qt_printers.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// What a client saw of one exchange. finished stays false when the client gave up waiting.
struct Outcome {
  bool finished = false;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray reason;
  QByteArray body;
  QList<QSslError::SslError> sslErrors;
  QList<qint64> progress;
  // Lower-cases the name because fetch stores its keys that way; an absent header gives a null
  // array.
  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
  QMap<QByteArray, QByteArray> headers;
};

// Waits in a nested event loop on the calling thread, which is also the thread the server runs on,
// so the server can accept and answer while the client waits. Whichever comes first, the finished
// signal or the timer, ends the loop.
Outcome fetch(QNetworkRequest request, std::chrono::milliseconds wait = 5s,
              const QByteArray& verb = "GET", const QByteArray& payload = {}) {
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.sendCustomRequest(request, verb, payload);
  Outcome outcome;
  // The errors are only recorded, not ignored, so a certificate the client does not trust still
  // makes the handshake fail. The lambdas hold outcome by reference, which works because the reply
  // is deleted before outcome is returned.
  QObject::connect(reply, &QNetworkReply::sslErrors, [&](const QList<QSslError>& errors) {
    for (const QSslError& error : errors) outcome.sslErrors.append(error.error());
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress,
                   [&](qint64 received, qint64) { outcome.progress.append(received); });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // With the loop as context object, a timer still pending when fetch returns is dropped together
  // with the loop.
  QTimer::singleShot(wait, &loop, &QEventLoop::quit);
  loop.exec();

  // Everything is copied out before abort(), because aborting an unfinished reply marks it
  // finished and puts a cancellation error in place of the state the test wants to see.
  outcome.finished = reply->isFinished();
  outcome.error = reply->error();
  // When no response head arrived the attribute is an invalid variant and toInt() gives 0, the
  // value the stall test expects for a silent server.
  outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  outcome.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  // A header that occurs in several pairs keeps the value of the last one, since each assignment
  // replaces the one before.
  for (const auto& [name, value] : reply->rawHeaderPairs()) outcome.headers[name.toLower()] = value;
  outcome.body = reply->readAll();
  reply->abort();
  delete reply;
  return outcome;
}

Outcome get(const QUrl& url, std::chrono::milliseconds wait = 5s) {
  return fetch(QNetworkRequest(url), wait);
}

// Repeatable test data in lower-case letters: the same size gives the same bytes, so a test can
// call it again for the expected value. It starts "ahov" (0, 7, 14, 21 past 'a'). The i / 251 term
// shifts the pattern by one letter every 251 bytes; without it the data would repeat every 26
// bytes, and a block lost or moved by a multiple of 26 would go unnoticed.
QByteArray bytes(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return data;
}

// A raw client for what the network manager hides: header case and order, pipelining,
// an answer that never comes.
class RawClient {
 public:
  // Blocks without running the event loop. That works on the server's own thread because the
  // system completes the TCP connection for a listening socket before the server accepts it.
  explicit RawClient(quint16 port) {
    _socket.connectToHost(QHostAddress::LocalHost, port);
    _connected = _socket.waitForConnected(3000);
  }
  bool connected() const { return _connected; }
  // Hands the bytes to the system only; the server reads them once an event loop runs, for
  // instance in waitForRequests or readUntilClosed.
  void send(const QByteArray& data) {
    _socket.write(data);
    _socket.waitForBytesWritten(3000);
  }
  // Everything the server sent until it closed or the wait ran out, and whether it closed.
  std::pair<QByteArray, bool> readUntilClosed(std::chrono::milliseconds wait) {
    QEventLoop loop;
    QObject::connect(&_socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(wait, &loop, &QEventLoop::quit);
    // If the server closed while an earlier wait was running the event loop, disconnected has
    // already been emitted and will not come again; entering the loop would then use up the whole
    // wait. Bytes received before the close can still be read afterwards.
    if (_socket.state() == QAbstractSocket::ConnectedState) loop.exec();
    return {_socket.readAll(), _socket.state() != QAbstractSocket::ConnectedState};
  }

 private:
  QTcpSocket _socket;
  bool _connected = false;
};

TEST(LoopbackHttpServerTest, QueuedAnswersArriveInOrderAndRequestsAreRecorded) {
  LoopbackHttpServer server;
  server.enqueue(Response::of(201, "made it").withReason("Made").withHeader("X-Answer", "first"));
  server.enqueue(Response::ok("second"));

  // The escapes %2B and %20 must show up unchanged in the recorded target, which proves that the
  // server decodes nothing.
  QNetworkRequest request(server.url("/upload?a=1%2B2&b=%20c"));
  request.setRawHeader("X-Custom-Name", "Value 1");
  const Outcome first = fetch(request, 5s, "POST", "payload");
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.error, QNetworkReply::NoError);
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.reason, "Made");
  EXPECT_EQ(first.header("X-Answer"), "first");
  EXPECT_EQ(first.header("Content-Length"), "7");
  EXPECT_EQ(first.body, "made it");

  EXPECT_EQ(get(server.url("/two")).body, "second");
  // The two queued answers are used up and no handler is set yet, so this request falls through to
  // the default response.
  const Outcome unqueued = get(server.url("/three"));
  EXPECT_EQ(unqueued.status, 404);

  server.setHandler([](const RecordedRequest& r) { return Response::ok("handled " + r.target); });
  EXPECT_EQ(get(server.url("/four")).body, "handled /four");

  ASSERT_EQ(server.requests().size(), 4);
  // A reference into the server's own list, taken after the last request so that no later append
  // can move the element.
  const RecordedRequest& recorded = server.requests()[0];
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.target, "/upload?a=1%2B2&b=%20c");
  EXPECT_EQ(recorded.body, "payload");
  EXPECT_EQ(recorded.header("x-custom-name"), "Value 1");
  EXPECT_EQ(recorded.header("host"), "127.0.0.1:" + QByteArray::number(server.port()));
  // RecordedRequest::header() ignores case, so the spelling has to be checked on the raw list.
  EXPECT_TRUE(std::any_of(recorded.headers.begin(), recorded.headers.end(), [](const auto& h) {
    return h.first == "X-Custom-Name";
  })) << "header names are kept as sent";
  EXPECT_EQ(server.requests()[1].target, "/two");
  EXPECT_EQ(server.requests()[2].target, "/three");
  EXPECT_EQ(server.queuedResponses(), 0);
}

TEST(LoopbackHttpServerTest, KeepAliveAnswersPipelinedAndSplitRequestsOnOneConnection) {
  LoopbackHttpServer server;
  server.enqueue(Response::ok("A"));
  server.enqueue(Response::ok("BB"));
  server.enqueue(Response::ok("CCC"));
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());

  // One write carries a complete GET and a PUT with only 4 of its 10 body bytes, so the server
  // must answer the first and hold the second until the rest arrives.
  client.send(
      "GET /a?q=%41 HTTP/1.1\r\nHost: x\r\nzeta: 1\r\nAlpha: 2\r\n\r\n"
      "PUT /b HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123");
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_FALSE(server.waitForRequests(2, 200ms))
      << "a request with part of its body is not complete";
  // The first six bytes complete the PUT body (4 + 6 = 10) and the next request follows without a
  // gap, so the server has to split the data exactly at Content-Length.
  client.send("456789GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(server.waitForRequests(3));

  const auto [received, closed] = client.readUntilClosed(3s);
  EXPECT_TRUE(closed) << "Connection: close ends the connection after the answer";
  // The blank line before each letter ties the match to the start of a body. A missing body gives
  // -1, which breaks the a < b < c order checked below.
  const qsizetype a = received.indexOf("\r\n\r\nA");
  const qsizetype b = received.indexOf("\r\n\r\nBB");
  const qsizetype c = received.indexOf("\r\n\r\nCCC");
  EXPECT_TRUE(a >= 0 && a < b && b < c) << received.toStdString();
  EXPECT_EQ(received.count("HTTP/1.1 200 OK\r\n"), 3);

  ASSERT_EQ(server.requests().size(), 3);
  EXPECT_EQ(server.requests()[0].target, "/a?q=%41");
  // "zeta" before "Alpha" is neither sorted nor evenly capitalised, so a list that was reordered
  // or respelled would not match.
  EXPECT_EQ(server.requests()[0].headers,
            (HeaderList{{"Host", "x"}, {"zeta", "1"}, {"Alpha", "2"}}));
  EXPECT_EQ(server.requests()[1].method, "PUT");
  EXPECT_EQ(server.requests()[1].body, "0123456789");
  EXPECT_EQ(server.requests()[2].target, "/c");
  EXPECT_EQ(server.connectionCount(), 1);
  for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.connection, 0);
}

struct RangeCase {
  const char* name;
  QByteArray range;  // null: no Range header
  int status;
  QByteArray body;
  QByteArray contentRange;  // null: none expected
  friend void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }
};

class LoopbackRangesTest : public ::testing::TestWithParam<RangeCase> {};

// Each row runs against both sources, so the in-memory and the streamed path must agree on status,
// body and headers.
TEST_P(LoopbackRangesTest, AnswersFromMemoryAndFromFileAlike) {
  const RangeCase& row = GetParam();
  const QByteArray data = "0123456789";
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(data);
  // The server opens the file by its name, so the bytes must leave this object's write buffer
  // first.
  file.flush();

  LoopbackHttpServer fromMemory;
  fromMemory.serveRanges(data);
  LoopbackHttpServer fromFile;
  fromFile.serveFileRanges(file.fileName());
  for (LoopbackHttpServer* server : {&fromMemory, &fromFile}) {
    QNetworkRequest request(server->url("/package.zip"));
    if (!row.range.isNull()) request.setRawHeader("Range", row.range);
    const Outcome outcome = fetch(request);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.body, row.body);
    EXPECT_EQ(outcome.header("Content-Length"), QByteArray::number(row.body.size()));
    // An absent header reads as a null array and so matches the rows that expect none.
    EXPECT_EQ(outcome.header("Content-Range"), row.contentRange);
  }
}

// The data is ten bytes long, so valid offsets are 0 to 9. Both ends of a range count: "bytes=2-4"
// is three bytes. Offset 10 is the first one past the end and already gives 416, with the total
// size in Content-Range.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoopbackRangesTest,
    ::testing::Values(RangeCase{"no range: whole body", {}, 200, "0123456789", {}},
                      RangeCase{"from 0", "bytes=0-", 206, "0123456789", "bytes 0-9/10"},
                      RangeCase{"from 4", "bytes=4-", 206, "456789", "bytes 4-9/10"},
                      RangeCase{"last byte", "bytes=9-", 206, "9", "bytes 9-9/10"},
                      RangeCase{"closed range", "bytes=2-4", 206, "234", "bytes 2-4/10"},
                      RangeCase{"at the end", "bytes=10-", 416, "", "bytes */10"},
                      RangeCase{"past the end", "bytes=11-", 416, "", "bytes */10"},
                      RangeCase{"not bytes: ignored", "items=3-", 200, "0123456789", {}}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "no range: whole body"
      // becomes "no_range__whole_body". Rows must still differ after this replacement.
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(LoopbackHttpServerTest, StreamsALargeFileRangeIntact) {
  // 6291473 bytes in all, of which 5291470 remain from offset 1000003. The odd sizes keep start
  // and end away from round block boundaries.
  const QByteArray data = bytes(6 * 1024 * 1024 + 17);
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(data);
  file.flush();
  LoopbackHttpServer server;
  server.serveFileRanges(file.fileName());

  QNetworkRequest request(server.url("/big"));
  request.setRawHeader("Range", "bytes=1000003-");
  const Outcome outcome = fetch(request, 20s);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.status, 206);
  EXPECT_EQ(outcome.body.size(), data.size() - 1000003);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(outcome.body == data.mid(1000003)) << "the streamed bytes differ";
}

TEST(LoopbackHttpServerTest, CutBodyEndsWithAnErrorBeforeAllBytes) {
  LoopbackHttpServer server;
  server.enqueue(Response::ok(bytes(1000)).cutAfter(100));
  const Outcome outcome = get(server.url("/cut"));
  ASSERT_TRUE(outcome.finished);
  // The head promises 1000 bytes and the connection closes after 100, which the client must report
  // as an error, not as a short but complete body.
  EXPECT_EQ(outcome.error, QNetworkReply::RemoteHostClosedError);
  EXPECT_EQ(outcome.header("Content-Length"), "1000");
  EXPECT_EQ(outcome.progress.isEmpty() ? 0 : outcome.progress.last(), 100);
  EXPECT_EQ(server.requests().size(), 1);
}

struct StallCase {
  const char* name;
  Response response;
  bool headArrives;
  qint64 bodyBytes;
  friend void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }
};

class LoopbackStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(LoopbackStallTest, KeepsTheClientWaiting) {
  const StallCase& row = GetParam();
  LoopbackHttpServer server;
  server.enqueue(row.response);
  // The 400 ms are spent in full by every passing row, since success here means that nothing
  // finishes.
  const Outcome outcome = get(server.url("/stall"), 400ms);
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(outcome.status, row.headArrives ? 200 : 0);
  // Progress may never have been reported; that counts as 0 bytes, and last() must not be called
  // on an empty list.
  EXPECT_EQ(outcome.progress.isEmpty() ? 0 : outcome.progress.last(), row.bodyBytes);
  EXPECT_EQ(server.requests().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoopbackStallTest,
    ::testing::Values(StallCase{"before_the_head", Response::stall(), false, 0},
                      StallCase{"after_the_head", Response::ok(bytes(50)).stallAfter(0), true, 0},
                      StallCase{"after_20_body_bytes", Response::ok(bytes(50)).stallAfter(20), true,
                                20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackHttpServerTest, CloseAtOnceSendsNothing) {
  LoopbackHttpServer server;
  server.enqueue(Response::closeAtOnce());
  // A raw socket, because the network manager would repeat the request on a new connection and the
  // count below would not be one.
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto [received, closed] = client.readUntilClosed(3s);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(received.isEmpty()) << received.toStdString();
  EXPECT_EQ(server.requests().size(), 1);
}

TEST(LoopbackHttpServerTest, SlowBodyArrivesInSteps) {
  LoopbackHttpServer server;
  // The network manager reports progress at most every 100 ms, so the pauses are longer.
  server.enqueue(Response::ok(bytes(30)).slowly(10, 150ms));
  const Outcome outcome = get(server.url("/slow"));
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.body, bytes(30));
  // Any report strictly between 0 and 30, such as 10 or 20, shows that the chunks were delivered
  // apart.
  EXPECT_TRUE(std::any_of(outcome.progress.begin(), outcome.progress.end(),
                          [](qint64 received) { return received > 0 && received < 30; }))
      << "the client saw part of the body before the rest: "
      << ::testing::PrintToString(outcome.progress);
}

TEST(LoopbackHttpServerTest, TlsFailsForAnUntrustingClientAndWorksForATrustingOne) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::tls);
  ASSERT_EQ(server.baseUrl().scheme(), "https");
  ASSERT_FALSE(server.certificate().isNull());
  // Set as the default, not queued, so the answer does not depend on how many connections or
  // requests come first.
  server.setDefaultResponse(Response::ok("secret"));

  const Outcome untrusting = get(server.url("/x"));
  ASSERT_TRUE(untrusting.finished);
  EXPECT_EQ(untrusting.error, QNetworkReply::SslHandshakeFailedError);
  EXPECT_TRUE(untrusting.sslErrors.contains(QSslError::SelfSignedCertificate));
  EXPECT_TRUE(untrusting.body.isEmpty());
  // The TCP connection was accepted, but the handshake failed before any HTTP request could be
  // sent.
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_GE(server.connectionCount(), 1);

  QNetworkRequest request(server.url("/y"));
  QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
  // Replaces the list of authorities with the server's own certificate, which, being self-signed,
  // vouches for itself. The setting applies to this request alone.
  trusting.setCaCertificates({server.certificate()});
  request.setSslConfiguration(trusting);
  const Outcome trusted = fetch(request);
  ASSERT_TRUE(trusted.finished);
  EXPECT_EQ(trusted.error, QNetworkReply::NoError) << trusted.sslErrors.size() << " TLS errors";
  EXPECT_EQ(trusted.body, "secret");
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].target, "/y");
}

TEST(LoopbackHttpServerTest, ClosedPortRefusesConnections) {
  const quint16 port = LoopbackHttpServer::closedPort();
  ASSERT_NE(port, 0);
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  EXPECT_FALSE(socket.waitForConnected(3000));
  // A refusal is an immediate answer from the system; a time-out would give a different error.
  EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

}  // namespace
}  // namespace testsupport
