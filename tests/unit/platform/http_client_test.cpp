/*
 * Drives HttpClient against servers on loopback and checks what goes over the wire, what comes
 * back, and how a failure is reported. A test prepares answers on a server, runs the client's
 * coroutine to its end with runTask, and then looks at the response and at the requests the server
 * recorded; failureOf turns an expected exception into a value to inspect. SilentPeer and BodyPeer
 * are plain TCP servers that live on the test's own thread, so they make progress only while an
 * event loop runs there. CountingTransport wraps the real transport to show how much of a body the
 * client pulled. The later suites use these to pin down the body cap and the total deadline.
 */
#include "app/platform/http/http_client.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "app/platform/http/qt_http_transport.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_status.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/trusted_certificate.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::Response;
using testsupport::runTask;
using testsupport::statusKiB;

// Puts the whole URL into path and leaves baseUrl at its default, so these tests also rely on path
// being accepted as an absolute address.
HttpRequest getRequest(const QUrl& url) {
  HttpRequest request;
  request.path = url.toString();
  return request;
}

HttpRequest streamRequest(const QUrl& url) {
  HttpRequest request = getRequest(url);
  request.responseType = ResponseType::stream;
  return request;
}

// Serves data by ranges and opens it as a stream: the head has arrived, the body waits.
HttpResponse openServedStream(LoopbackHttpServer& server, HttpClient& client, const QByteArray& data) {
  server.serveRanges(data);
  return runTask(client.send(streamRequest(server.url("/package.zip"))));
}

// Takes the request by value, so a test can send the same one again afterwards. An HttpException
// is returned for inspection, another exception passes through, and a request that succeeds ends
// in a runtime_error, which gtest reports as a failed test.
HttpException failureOf(HttpClient& client, HttpRequest request) {
  try {
    runTask(client.send(std::move(request)));
  } catch (const HttpException& e) {
    return e;
  }
  throw std::runtime_error("the request did not fail");
}

// The 300 ms receive limit keeps tests with a stalled server quick. The send and total limits stay
// at their defaults, so a test that is about one of those has to set it itself.
HttpClientOptions shortTimeouts() {
  HttpClientOptions options;
  options.connectTimeout = 2s;
  options.receiveTimeout = 300ms;
  return options;
}

class RecordingInterceptor : public HttpInterceptor {
 public:
  void onRequest(HttpRequest& request) override {
    // Logged before the path is rewritten, so the log shows "/old" while the server sees "/new".
    events.append("request " + request.uri().path());
    if (request.uri().path() == "/old") request.path.replace("/old", "/new");
  }
  void onResponse(const HttpResponse& response) override {
    events.append("response " + QString::number(response.statusCode()));
  }
  void onError(const HttpException& failure) override { events.append("error " + nameOf(failure.kind())); }

  QStringList events;
};

TEST(HttpClientTest, SendsQueryPercentEncodedAndDefaultHeadersUnderPerRequestOnes) {
  LoopbackHttpServer server;
  server.enqueue(Response::ok(R"({"ok":true})", {{"Content-Type", "application/json"}}));
  HttpClientOptions options;
  // The request below sets "accept" in lower case. Names have to match without regard to case: its
  // text/plain replaces this Accept, while x-service, which the request does not mention, still
  // goes out.
  options.headers = {{"x-service", "portal"}, {"Accept", "application/json"}};
  HttpClient client(options);

  HttpRequest request;
  request.baseUrl = server.baseUrl().toString();
  request.path = "/api/check";
  // These values hold characters with a meaning of their own in a query. The plus must travel as
  // %2B, since many servers decode a bare one as a space, and the & as %26, or it would start a
  // new parameter.
  request.query = {{"currentVersion", "2.1.0+7"}, {"name", "收银 端&x=1"}};
  request.headers = {{"accept", "text/plain"}};
  const HttpResponse response = runTask(client.send(request));

  ASSERT_EQ(server.requests().size(), 1);
  const auto& seen = server.requests().front();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/check?currentVersion=2.1.0%2B7&name=%E6%94%B6%E9%93%B6%20%E7%AB%AF%26x%3D1");
  EXPECT_EQ(seen.header("x-service"), "portal");
  EXPECT_EQ(seen.header("Accept"), "text/plain");
  EXPECT_EQ(response.statusCode(), 200);
  ASSERT_TRUE(response.json.has_value());
  EXPECT_EQ(response.json->at("ok"), true);
}

TEST(HttpClientTest, PostsItsBodyAndWaitsForTheAnswerUnderTheReceiveLimit) {
  LoopbackHttpServer server;
  // The answer takes longer than the send limit allows; only the receive limit applies to it.
  // The send limit leaves room for 2 MiB on a loaded machine under the sanitizers.
  server.enqueue(Response::ok("{}").slowly(1, 2000ms));
  HttpClientOptions options;
  options.sendTimeout = 1500ms;
  options.receiveTimeout = 5s;
  HttpClient client(options);
  HttpRequest request = getRequest(server.url("/api/launcher/startupReport"));
  request.method = "POST";
  request.body = QByteArray(2 * 1024 * 1024, 'r');
  EXPECT_EQ(runTask(client.send(request)).statusCode(), 200);
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].body.size(), 2 * 1024 * 1024);
}

TEST(HttpClientTest, BodyThatIsNotJsonStaysText) {
  LoopbackHttpServer server;
  // The header claims JSON but the body does not parse. That must not fail the request: json stays
  // empty and the bytes arrive unchanged for the caller to judge.
  server.enqueue(Response::ok("<html>portal login</html>", {{"Content-Type", "application/json"}}));
  HttpClient client;
  const HttpResponse response = runTask(client.send(getRequest(server.url("/x"))));
  EXPECT_FALSE(response.json.has_value());
  EXPECT_EQ(response.bytes, "<html>portal login</html>");
}

TEST(HttpClientTest, RejectedStatusCarriesTheResponseHeadAndBody) {
  LoopbackHttpServer server;
  server.enqueue(Response::of(404, "missing").withReason("Not Here"));
  HttpClient client;
  const HttpException failure = failureOf(client, getRequest(server.url("/x")));
  EXPECT_EQ(failure.kind(), HttpErrorKind::badResponse);
  ASSERT_TRUE(failure.response().has_value());
  EXPECT_EQ(failure.response()->statusCode, 404);
  EXPECT_EQ(failure.response()->reasonPhrase, "Not Here");
  EXPECT_EQ(failure.responseBody, "missing");
  // The exchange itself worked and just its status was refused, so there is no socket, TLS or
  // protocol failure underneath to carry.
  EXPECT_EQ(failure.cause(), nullptr);
}

TEST(HttpClientTest, PerRequestStatusRuleCanAcceptAnErrorStatus) {
  LoopbackHttpServer server;
  server.enqueue(Response::of(416));
  HttpClient client;
  HttpRequest request = getRequest(server.url("/x"));
  // The rule on the request replaces the default one, under which a status such as the 404 above
  // is thrown as badResponse.
  request.validateStatus = [](int status) { return status == 416; };
  EXPECT_EQ(runTask(client.send(request)).statusCode(), 416);
}

TEST(HttpClientTest, FollowsRedirectsAndStopsAtTheLimit) {
  LoopbackHttpServer server;
  server.enqueue(Response::of(302).withHeader("Location", "/moved?a=1"));
  server.enqueue(Response::ok("here"));
  HttpClient client;
  HttpRequest request = getRequest(server.url("/start"));
  request.responseType = ResponseType::bytes;
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.bytes, "here");
  ASSERT_EQ(response.redirects.size(), 1);
  // The list holds the addresses that were left behind, not the ones redirected to: after /start
  // led to /moved it contains /start.
  EXPECT_EQ(response.redirects.front().path(), "/start");
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[1].target, "/moved?a=1");

  server.setDefaultResponse(Response::of(302).withHeader("Location", "/again"));
  request.maxRedirects = 3;
  const HttpException failure = failureOf(client, request);
  EXPECT_EQ(failure.kind(), HttpErrorKind::unknown);
  // Two requests come from the first half of the test. With a limit of three the client sends the
  // original request and follows three redirects, which makes four; the redirect in the fourth
  // answer is the one that fails.
  EXPECT_EQ(server.requests().size(), 2 + 4);

  // With following turned off the 302 becomes the final answer and is judged by the status rule,
  // so the rule has to accept it for the send to succeed.
  request.followRedirects = false;
  request.validateStatus = [](int status) { return status == 302; };
  EXPECT_EQ(runTask(client.send(request)).statusCode(), 302);
}

TEST(HttpClientTest, HooksSeeEveryRequestResponseAndFailureAndMayRetarget) {
  LoopbackHttpServer server;
  server.enqueue(Response::ok("{}"));
  server.enqueue(Response::of(500));
  HttpClient client;
  auto hook = std::make_shared<RecordingInterceptor>();
  client.interceptors().push_back(hook);

  runTask(client.send(getRequest(server.url("/old"))));
  failureOf(client, getRequest(server.url("/other")));

  EXPECT_EQ(server.requests()[0].target, "/new");
  // The 500 appears as an error and not as a response as well: an exchange ends in one of the two
  // hooks. The order of the entries is checked along with their content.
  EXPECT_EQ(hook->events, QStringList({"request /old", "response 200", "request /other", "error badResponse"}));
}

TEST(HttpClientTest, StreamedBodyArrivesInChunksNoLargerThanAsked) {
  QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  // The pattern repeats after 256 bytes, so a body shifted by a few bytes would differ, which a
  // uniform fill would hide. The 17 extra bytes keep the size from being a multiple of the 256 KiB
  // asked for below.
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  LoopbackHttpServer server;
  HttpClient client;
  const HttpResponse response = openServedStream(server, client, data);
  ASSERT_TRUE(response.stream);
  EXPECT_EQ(response.head.contentLength(), data.size());

  // read() gives an empty optional at the end of the body, which ends the loop. The lambda is kept
  // in a named variable because a coroutine reaches its captures through the closure object, which
  // must live until the coroutine has finished.
  const auto readAll = [&]() -> QCoro::Task<QByteArray> {
    QByteArray all;
    for (;;) {
      const std::optional<QByteArray> chunk = co_await response.stream->read(256 * 1024);
      if (!chunk) break;
      EXPECT_LE(chunk->size(), 256 * 1024);
      all += *chunk;
    }
    co_return all;
  };
  EXPECT_EQ(runTask(readAll()), data);
}

// A disk slower than the line must hold the sender back, not fill the memory with the body.
TEST(HttpClientTest, AStreamedBodyNobodyReadsWaitsOutsideTheProcess) {
  const QByteArray data(64 * 1024 * 1024, 'p');
  LoopbackHttpServer server;
  HttpClient client;
  const HttpResponse response = openServedStream(server, client, data);
  ASSERT_TRUE(response.stream);

  // Measured once the 64 MiB of test data exist, so that they belong to the baseline and not to
  // the growth. A baseline of zero would make the comparison below meaningless, hence the
  // assertion.
  const qint64 before = statusKiB("RssAnon");
  ASSERT_GT(before, 0);
  // Waits with the event loop running, so data would flow in during this half second if the client
  // did not hold it back. A plain sleep would stop the client as well and prove nothing.
  QTest::qWait(500);
  EXPECT_LT(statusKiB("RssAnon") - before, 8 * 1024) << "KiB taken in while nothing was read";

  const auto countAll = [&]() -> QCoro::Task<qint64> {
    qint64 count = 0;
    for (;;) {
      const std::optional<QByteArray> chunk = co_await response.stream->read(512 * 1024);
      if (!chunk) break;
      count += chunk->size();
    }
    co_return count;
  };
  // Reading on after the pause must still yield the full 64 MiB: holding the sender back may delay
  // the body but not lose part of it.
  EXPECT_EQ(runTask(countAll()), data.size());
}

TEST(HttpClientTest, PinnedHostNameIsServedOnLoopbackWithItsOwnHostHeader) {
  LoopbackHttpServer server;
  server.enqueue(Response::ok("{}"));
  auto transport = std::make_unique<QtHttpTransport>();
  // Connections for port 80 of this name go to the server's own port on loopback. The request
  // keeps its name, and the Host header carries no port, because 80 is the default for http.
  transport->pin("api.shop-test.example", 80, "127.0.0.1", server.port());
  HttpClient client({}, std::move(transport));
  runTask(client.send(getRequest(QUrl("http://api.shop-test.example/api/launcher/checkUpdate"))));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests().front().header("Host"), "api.shop-test.example");
}

struct PreconnectCase {
  const char* name;
  LoopbackHttpServer::Mode mode;
  const char* pinnedHost;  // empty: the server's own address
};

class HttpPreconnectTest : public ::testing::TestWithParam<PreconnectCase> {};

TEST_P(HttpPreconnectTest, TheFirstRequestGoesOverTheConnectionOpenedAhead) {
  LoopbackHttpServer server(GetParam().mode);
  // Declared outside the if so that the trust, once set up, lasts until the end of the test. For a
  // plain server it stays empty.
  std::optional<testsupport::TrustedForTheTest> trust;
  if (GetParam().mode == LoopbackHttpServer::Mode::tls) trust.emplace(server.certificate());
  server.enqueue(Response::ok("{}"));
  auto transport = std::make_unique<QtHttpTransport>();
  QUrl url = server.url("/api/launcher/checkUpdate");
  // Tests the first character: an empty string means no pin, and the URL stays the one the server
  // gave.
  if (*GetParam().pinnedHost) {
    transport->pin(GetParam().pinnedHost, 80, "127.0.0.1", server.port());
    url = QUrl(QStringLiteral("http://%1/api/launcher/checkUpdate").arg(GetParam().pinnedHost));
  }

  transport->preconnect(url);
  // The connection must be seen before the request is sent. Otherwise the request might open it
  // itself, and the counts at the end would look the same.
  ASSERT_TRUE(server.waitForConnections(1));
  if (GetParam().mode == LoopbackHttpServer::Mode::tls) {
    ASSERT_TRUE(server.waitForHandshakes(1));
  }
  // Opening ahead must stop at the connection, or at the handshake for TLS; a request sent at this
  // point would reach the server as a real one.
  EXPECT_TRUE(server.requests().isEmpty());

  HttpClient client({}, std::move(transport));
  const HttpResponse response = runTask(client.send(getRequest(url)));
  EXPECT_EQ(response.statusCode(), 200);
  ASSERT_EQ(server.requests().size(), 1);
  // Connections are numbered from 0, so the request used the one opened ahead. The count of 1
  // rules out a second one opened alongside it.
  EXPECT_EQ(server.requests().front().connection, 0);
  EXPECT_EQ(server.connectionCount(), 1);
}

// The function at the end turns the case name into part of the test name, where gtest allows just
// letters, digits and underscores. The empty strings stand for cases without a pin.
INSTANTIATE_TEST_SUITE_P(Connections, HttpPreconnectTest,
                         ::testing::Values(PreconnectCase{"plain", LoopbackHttpServer::Mode::plain, ""},
                                           PreconnectCase{"tls", LoopbackHttpServer::Mode::tls, ""},
                                           PreconnectCase{"pinned", LoopbackHttpServer::Mode::plain,
                                                          "api.shop-test.example"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The check, the download and the report each have their own client: the second must not pay for
// another connection (on a shop's line, another TLS handshake).
TEST_P(HttpPreconnectTest, AnotherTransportOfTheThreadGoesOverTheSameConnection) {
  // gtest expands the suite when the program runs, so this test gets the same three cases although
  // it is defined after the instantiation.
  LoopbackHttpServer server(GetParam().mode);
  std::optional<testsupport::TrustedForTheTest> trust;
  if (GetParam().mode == LoopbackHttpServer::Mode::tls) trust.emplace(server.certificate());
  server.enqueue(Response::ok("{}"));
  server.enqueue(Response::ok("{}"));
  auto first = std::make_unique<QtHttpTransport>();
  auto second = std::make_unique<QtHttpTransport>();
  QUrl url = server.url("/api/launcher/checkUpdate");
  if (*GetParam().pinnedHost) {
    first->pin(GetParam().pinnedHost, 80, "127.0.0.1", server.port());
    second->pin(GetParam().pinnedHost, 80, "127.0.0.1", server.port());
    url = QUrl(QStringLiteral("http://%1/api/launcher/checkUpdate").arg(GetParam().pinnedHost));
  }
  HttpClient check({}, std::move(first));
  HttpClient report({}, std::move(second));

  // The sends run one after the other: the first is finished, and its connection idle, before the
  // second starts. Two at once could rightly need two connections.
  EXPECT_EQ(runTask(check.send(getRequest(url))).statusCode(), 200);
  EXPECT_EQ(runTask(report.send(getRequest(url))).statusCode(), 200);
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientTest, APinBelongsToTheTransportThatMadeIt) {
  LoopbackHttpServer one;
  LoopbackHttpServer other;
  one.enqueue(Response::ok("one"));
  other.enqueue(Response::ok("other"));
  auto first = std::make_unique<QtHttpTransport>();
  auto second = std::make_unique<QtHttpTransport>();
  first->pin("api.shop-test.example", 80, "127.0.0.1", one.port());
  second->pin("api.shop-test.example", 80, "127.0.0.1", other.port());
  HttpClient firstClient({}, std::move(first));
  HttpClient secondClient({}, std::move(second));
  const QUrl url(QStringLiteral("http://api.shop-test.example/api"));

  // The transport pinned last sends first. If pins were shared, or connections were reused by host
  // name alone, both clients would end up at one server and one of the bodies would be wrong.
  EXPECT_EQ(runTask(secondClient.send(getRequest(url))).bytes, "other");
  EXPECT_EQ(runTask(firstClient.send(getRequest(url))).bytes, "one");
}

TEST(HttpClientTest, AConnectionThatCannotBeOpenedAheadLeavesTheRequestItsOwnFailure) {
  auto transport = std::make_unique<QtHttpTransport>();
  const QUrl closed(QStringLiteral("http://127.0.0.1:%1/api").arg(LoopbackHttpServer::closedPort()));
  // Neither call may throw or leave an error behind: the first meets a closed port, the second a
  // scheme that is not HTTP. The failure checked below has to come from the request itself.
  transport->preconnect(closed);
  transport->preconnect(QUrl(QStringLiteral("ftp://127.0.0.1/not-http")));
  HttpClient client(shortTimeouts(), std::move(transport));
  EXPECT_EQ(failureOf(client, getRequest(closed)).kind(), HttpErrorKind::connectionError);
}

TEST(HttpClientTest, GoesThroughTheSystemProxyLikeABrowser) {
  LoopbackHttpServer proxy;
  proxy.enqueue(Response::ok("{}"));
  qputenv("http_proxy", proxy.baseUrl().toString().toLatin1());
  HttpClient client;
  // Removes the variable also when the assertion below returns early, so that later tests do not
  // try to go through a proxy that no longer exists.
  const auto restore = qScopeGuard([] { qunsetenv("http_proxy"); });
  runTask(client.send(getRequest(QUrl("http://api.shop-test.example/api/launcher/checkUpdate?x=1"))));
  ASSERT_EQ(proxy.requests().size(), 1);
  // A request to a proxy carries the full address as its target, where a direct one carries the
  // path and query. This is what shows the proxy was addressed as such.
  EXPECT_EQ(proxy.requests().front().target, "http://api.shop-test.example/api/launcher/checkUpdate?x=1");
}

struct FailureCase {
  const char* name;
  // A function rather than a finished Response, so the answer is built inside the running test.
  std::function<Response()> answer;
  ResponseType responseType;
  HttpErrorKind kind;
  // Which cause the report must carry: "socket", "tls", "protocol" or "none".
  const char* cause;
  // Without this gtest would print a failing parameter as raw bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

// A cause of an unexpected type gives "other", which matches none of the expected names, so it
// fails the test and is not mistaken for a missing cause.
const char* causeName(const HttpException& failure) {
  if (failure.causeIs<SocketFailure>()) return "socket";
  if (failure.causeIs<TlsFailure>()) return "tls";
  if (failure.causeIs<HttpProtocolFailure>()) return "protocol";
  return failure.cause() ? "other" : "none";
}

class HttpClientFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailureTest, IsReportedWithItsKindAndCause) {
  const FailureCase& c = GetParam();
  LoopbackHttpServer server;
  server.setDefaultResponse(c.answer());
  HttpClient client(shortTimeouts());
  HttpRequest request = getRequest(server.url("/x"));
  request.responseType = c.responseType;
  HttpException failure = failureOf(client, request);
  // Compares names instead of enum values so that a failure message can be read without looking up
  // numbers.
  EXPECT_EQ(nameOf(failure.kind()), nameOf(c.kind)) << failure.toString().toStdString();
  EXPECT_STREQ(causeName(failure), c.cause) << failure.toString().toStdString();
}

// The two cases with a 1000-byte body get past the head, so the body decides: silence after 10
// bytes runs into the 300 ms receive limit, while a connection closed after 100 is noticed at once
// and counts as a protocol failure.
INSTANTIATE_TEST_SUITE_P(
    Loopback, HttpClientFailureTest,
    ::testing::Values(
        FailureCase{"never_answers", [] { return Response::stall(); }, ResponseType::json,
                    HttpErrorKind::receiveTimeout, "none"},
        FailureCase{"goes_silent_after_the_head", [] { return Response::ok(QByteArray(1000, 'x')).stallAfter(10); },
                    ResponseType::bytes, HttpErrorKind::receiveTimeout, "none"},
        FailureCase{"closes_without_answering", [] { return Response::closeAtOnce(); }, ResponseType::json,
                    HttpErrorKind::connectionError, "protocol"},
        FailureCase{"cuts_the_body_short", [] { return Response::ok(QByteArray(1000, 'x')).cutAfter(100); },
                    ResponseType::bytes, HttpErrorKind::connectionError, "protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, ClosedPortIsAConnectionErrorWithASocketCause) {
  HttpClient client(shortTimeouts());
  const quint16 port = LoopbackHttpServer::closedPort();
  const HttpException failure =
      failureOf(client, getRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port))));
  EXPECT_EQ(failure.kind(), HttpErrorKind::connectionError);
  EXPECT_TRUE(failure.causeIs<SocketFailure>()) << failure.toString().toStdString();
  // No head ever arrived, so there must be no response to report.
  EXPECT_FALSE(failure.response().has_value());
}

// A peer that accepts connections and then neither reads nor writes a byte.
class SilentPeer {
 public:
  SilentPeer() {
    _server.listen(QHostAddress::LocalHost);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // With a limit of one byte Qt stops draining the socket, the kernel's buffers fill up and
        // the sender stalls. An unlimited buffer would take in a whole body, and the send limit
        // would not be reached.
        socket->setReadBufferSize(1);  // leave what is sent in the kernel's buffers
        socket->setParent(&_server);
      }
    });
  }
  QUrl url(const QString& scheme) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/x").arg(scheme).arg(_server.serverPort()));
  }

 private:
  QTcpServer _server;
};

TEST(HttpClientTest, HandshakeThatNeverCompletesIsAConnectionTimeout) {
  SilentPeer peer;
  HttpClient client(shortTimeouts());
  // TCP connects at once, since the peer accepts, but no TLS answer follows. The connect limit
  // therefore has to cover the handshake too. It is changed through options() after the client was
  // made, and must still take effect.
  client.options().connectTimeout = 300ms;
  const HttpException failure = failureOf(client, getRequest(peer.url("https")));
  EXPECT_EQ(failure.kind(), HttpErrorKind::connectionTimeout) << failure.toString().toStdString();
}

TEST(HttpClientTest, BodyThePeerStopsTakingIsASendTimeout) {
  SilentPeer peer;
  HttpClientOptions options;
  options.sendTimeout = 300ms;
  options.receiveTimeout = 10s;
  HttpClient client(options);
  HttpRequest request = getRequest(peer.url("http"));
  request.method = "POST";
  // Far more than the socket buffers on both sides are expected to hold, so the sending really
  // gets stuck. The receive limit of 10 s is much longer than the 300 ms send limit, which keeps
  // the two apart.
  request.body = QByteArray(64 * 1024 * 1024, 'x');
  const HttpException failure = failureOf(client, request);
  EXPECT_EQ(failure.kind(), HttpErrorKind::sendTimeout) << failure.toString().toStdString();
}

TEST(HttpClientTest, UntrustedCertificateIsNeverIgnored) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::tls);
  server.setDefaultResponse(Response::ok("{}"));
  HttpClient client(shortTimeouts());
  const HttpException failure = failureOf(client, getRequest(server.url("/x")));
  EXPECT_EQ(failure.kind(), HttpErrorKind::badCertificate);
  ASSERT_TRUE(failure.causeIs<TlsFailure>());
  EXPECT_FALSE(failure.cause()->message().isEmpty());
  // The certificate is judged before anything of the request is sent, so the server must not have
  // seen even its path.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClientTest, CancelEndsAWaitingRequestAndAPreCancelledOneSendsNothing) {
  LoopbackHttpServer server;
  server.setDefaultResponse(Response::stall());
  HttpClient client;  // no time-outs: only the cancel can end it
  HttpRequest request = getRequest(server.url("/x"));
  CancelToken token;
  request.cancelToken = token;
  // The lambda cancels its own copy of the token, and the request holds another: copies share one
  // state. The lambda is mutable because cancel() changes the token.
  QTimer::singleShot(100, [token]() mutable { token.cancel(); });
  HttpException failure = failureOf(client, request);
  EXPECT_EQ(failure.kind(), HttpErrorKind::cancel);
  EXPECT_EQ(server.requests().size(), 1);

  // The request still carries the cancelled token, so it fails straight away and the server's
  // count stays at 1.
  failure = failureOf(client, request);
  EXPECT_EQ(failure.kind(), HttpErrorKind::cancel);
  EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpClientTest, CancelStopsAStreamedBodyMidway) {
  LoopbackHttpServer server;
  server.setDefaultResponse(Response::ok(QByteArray(1000, 'x')).stallAfter(100));
  HttpClient client;
  CancelToken token;
  HttpRequest request = streamRequest(server.url("/x"));
  request.cancelToken = token;
  // send() returns once the head is there, but the token must go on governing the stream: 100 of
  // the 1000 bytes arrive, and the read is waiting for more when the cancel comes.
  const HttpResponse response = runTask(client.send(request));
  const auto readAll = [&]() -> QCoro::Task<> {
    for (;;) {
      const std::optional<QByteArray> chunk = co_await response.stream->read(1 << 20);
      if (!chunk) break;
    }
  };
  QTimer::singleShot(100, [token]() mutable { token.cancel(); });
  try {
    runTask(readAll());
    FAIL() << "the read did not fail";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::cancel);
  }
}

// Pulls bodies through and counts what the client took from them.
struct BodyCount {
  qint64 bytes = 0;
  int reads = 0;
};

class CountingBody : public HttpBodyStream {
 public:
  CountingBody(std::unique_ptr<HttpBodyStream> inner, std::shared_ptr<BodyCount> count)
      : _inner(std::move(inner)), _count(std::move(count)) {}
  QCoro::Task<std::optional<QByteArray>> read(qint64 maxBytes) override {
    // Counted before the wait, so a read that throws or never finishes is still seen. Bytes are
    // added afterwards, when their number is known; the end of the body adds none.
    ++_count->reads;
    std::optional<QByteArray> chunk = co_await _inner->read(maxBytes);
    if (chunk) _count->bytes += chunk->size();
    co_return chunk;
  }
  void abort() override { _inner->abort(); }

 private:
  std::unique_ptr<HttpBodyStream> _inner;
  std::shared_ptr<BodyCount> _count;
};

class CountingTransport : public HttpTransport {
 public:
  // The client owns the transport, so the count is shared: the test can read it without reaching
  // into the client.
  explicit CountingTransport(std::shared_ptr<BodyCount> count) : _count(std::move(count)) {}
  QCoro::Task<HttpExchange> fetch(const HttpRequest& request) override {
    HttpExchange exchange = co_await _inner.fetch(request);
    // Replaces the body with a wrapper that owns the original. The rest of the exchange, such as
    // its status, passes through as the real transport gave it.
    exchange.body = std::make_unique<CountingBody>(std::move(exchange.body), _count);
    co_return exchange;
  }

 private:
  QtHttpTransport _inner;
  std::shared_ptr<BodyCount> _count;
};

// Answers one request with a body of `bodyBytes` framed as asked, writing only as fast as the
// socket drains, and counts what it got out before the connection ended.
class BodyPeer {
 public:
  // With length the client knows the size from the head. With chunked it learns the end from the
  // final empty chunk, and with close from the end of the connection, so there it can notice an
  // oversized body just by reading.
  enum class Framing { length, chunked, close };

  BodyPeer(Framing framing, qint64 bodyBytes) : _framing(framing), _total(bodyBytes) {
    _server.listen(QHostAddress::LocalHost);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      QTcpSocket* socket = _server.nextPendingConnection();
      socket->setParent(&_server);
      QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { _onRequest(socket); });
      QObject::connect(socket, &QTcpSocket::bytesWritten, [this, socket] { _pump(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, [this] { _ended = true; });
      // A client that drops the connection may show up as an error instead of an orderly
      // disconnect, so both count as the end.
      QObject::connect(socket, &QTcpSocket::errorOccurred, [this] { _ended = true; });
    });
  }

  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(_server.serverPort()));
  }
  qint64 bodyBytesWritten() const { return _written; }
  // Runs the event loop while it waits, because the peer's own socket signals are handled on this
  // thread. Gives up after 5 seconds and then returns false.
  bool waitUntilEnded() {
    QElapsedTimer waited;
    waited.start();
    while (!_ended && waited.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return _ended;
  }

 private:
  void _onRequest(QTcpSocket* socket) {
    _inbox += socket->readAll();
    // The head may come in several pieces, so they are gathered until the blank line is there.
    // Once the answer has started, later input does not start another.
    if (_started || !_inbox.contains("\r\n\r\n")) return;
    _started = true;
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (_framing == Framing::length)
      head += "Content-Length: " + QByteArray::number(_total) + "\r\n";
    if (_framing == Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
    if (_framing == Framing::close) head += "Connection: close\r\n";
    socket->write(head + "\r\n");
    _pump(socket);
  }

  // Runs once after the head and again whenever the socket reports written bytes. It tops up the
  // waiting data to about 256 KiB and returns, so a client that stops reading stops the peer too.
  void _pump(QTcpSocket* socket) {
    if (!_started || _finishing) return;
    while (_written < _total && socket->bytesToWrite() < 256 * 1024) {
      // The last piece takes what is left: a total of 65537 goes out as 65536 bytes and then 1.
      const qint64 size = std::min<qint64>(64 * 1024, _total - _written);
      const QByteArray piece(size, 'x');
      if (_framing == Framing::chunked) {
        // Chunk sizes are written in hexadecimal, so a full piece of 65536 bytes is announced as
        // 10000.
        socket->write(QByteArray::number(size, 16) + "\r\n" + piece + "\r\n");
      } else {
        socket->write(piece);
      }
      // Counts what was handed to the socket, which can be ahead of what the client received by
      // the socket buffers.
      _written += size;
    }
    if (_written < _total) return;
    // Later bytesWritten signals call this method again; the flag keeps them from sending the
    // closing chunk twice. disconnectFromHost() closes after the waiting data has been written, so
    // the tail is not lost.
    _finishing = true;
    if (_framing == Framing::chunked) socket->write("0\r\n\r\n");
    socket->disconnectFromHost();
  }

  QTcpServer _server;
  Framing _framing;
  qint64 _total;
  QByteArray _inbox;
  qint64 _written = 0;
  bool _started = false;
  bool _finishing = false;
  bool _ended = false;
};

constexpr qint64 kCap = 64 * 1024;

void expectOversized(const HttpException& failure, const QString& message) {
  EXPECT_EQ(failure.kind(), HttpErrorKind::badResponse) << failure.toString().toStdString();
  EXPECT_TRUE(failure.causeIs<OversizedBodyFailure>()) << failure.toString().toStdString();
  EXPECT_EQ(failure.message(), message);
  // A head with its 200 would read as a success wherever the report is judged.
  EXPECT_FALSE(failure.response().has_value());
}

struct BodyCapCase {
  const char* name;
  BodyPeer::Framing framing;
  qint64 bodyBytes;
  bool accepted;
  friend void PrintTo(const BodyCapCase& c, std::ostream* out) { *out << c.name; }
};

class HttpBodyCapTest : public ::testing::TestWithParam<BodyCapCase> {};

TEST_P(HttpBodyCapTest, WholeBodiesAreReadUpToTheCapAndNoFurther) {
  const BodyCapCase& c = GetParam();
  BodyPeer peer(c.framing, c.bodyBytes);
  auto count = std::make_shared<BodyCount>();
  HttpClientOptions options = shortTimeouts();
  options.maxBodyBytes = kCap;
  HttpClient client(options, std::make_unique<CountingTransport>(count));
  HttpRequest request = getRequest(peer.url());
  request.responseType = ResponseType::bytes;

  if (c.accepted) {
    EXPECT_EQ(runTask(client.send(request)).bytes, QByteArray(c.bodyBytes, 'x'));
    return;
  }
  expectOversized(failureOf(client, request), "服务器的回答超过 64 KB，已丢弃");
  // The client has to read one byte past the cap to tell a body of exactly 65536 bytes, which is
  // accepted, from a longer one. More than that one byte would be waste.
  EXPECT_LE(count->bytes, kCap + 1);
}

// The sizes sit one byte on either side of the cap and on it, where a wrong comparison would show.
// The last case is 64 times the cap, without a length to warn of it.
INSTANTIATE_TEST_SUITE_P(
    Framings, HttpBodyCapTest,
    ::testing::Values(
        BodyCapCase{"length_one_under", BodyPeer::Framing::length, kCap - 1, true},
        BodyCapCase{"length_exactly_the_cap", BodyPeer::Framing::length, kCap, true},
        BodyCapCase{"length_one_over", BodyPeer::Framing::length, kCap + 1, false},
        BodyCapCase{"chunked_exactly_the_cap", BodyPeer::Framing::chunked, kCap, true},
        BodyCapCase{"chunked_one_over", BodyPeer::Framing::chunked, kCap + 1, false},
        BodyCapCase{"close_delimited_exactly_the_cap", BodyPeer::Framing::close, kCap, true},
        BodyCapCase{"close_delimited_far_over", BodyPeer::Framing::close, 4 * 1024 * 1024, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpBodyCapTest, AHugeAnswerWithoutALengthStopsAtTheCapAndClosesTheConnection) {
  constexpr qint64 kMiB = 1024 * 1024;
  BodyPeer peer(BodyPeer::Framing::close, 64 * kMiB);
  auto count = std::make_shared<BodyCount>();
  HttpClientOptions options = shortTimeouts();
  options.maxBodyBytes = kMiB;
  HttpClient client(options, std::make_unique<CountingTransport>(count));
  HttpRequest request = getRequest(peer.url());
  const qint64 residentBefore = statusKiB("VmRSS");
  {
    // Resets the peak resident size to the current one.
    QFile clearRefs("/proc/self/clear_refs");
    // Without the reset the peak would still include larger bodies handled by earlier tests in
    // this process, and the growth below would measure those.
    ASSERT_TRUE(clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1);
  }

  expectOversized(failureOf(client, request), "服务器的回答超过 1 MB，已丢弃");

  const qint64 peakGrowth = (statusKiB("VmHWM") - residentBefore) * 1024;
  EXPECT_LE(count->bytes, kMiB + 1);
  // The peer also closes after its last byte, so the end alone does not show who closed. Together
  // with a count below 32 of the 64 MiB it shows the client did, and the count no longer changes
  // after the end.
  ASSERT_TRUE(peer.waitUntilEnded());
  // What the loopback socket buffers can hold beyond the reads, not the whole answer.
  EXPECT_LT(peer.bodyBytesWritten(), 32 * kMiB);
  EXPECT_LT(peakGrowth, 32 * kMiB);
}

TEST(HttpBodyCapTest, ALengthOverTheCapIsRefusedBeforeAnyBodyByteIsRead) {
  LoopbackHttpServer server;
  // The head promises more than the cap and no body byte follows: a read would wait in vain.
  server.enqueue(Response::ok(QByteArray(16 * kCap, 'x')).stallAfter(0));
  auto count = std::make_shared<BodyCount>();
  HttpClientOptions options;
  options.receiveTimeout = 10s;
  HttpClient client(options, std::make_unique<CountingTransport>(count));
  HttpRequest request = getRequest(server.url("/x"));
  // Set on the request here, not in the client's options, so this also covers the cap given for a
  // single request.
  request.maxBodyBytes = kCap;

  expectOversized(failureOf(client, request), "服务器的回答超过 64 KB，已丢弃");
  // The announced 1 MiB against a cap of 64 KiB is enough to refuse. A client that read first
  // would wait for the 10 s receive limit and fail with another kind.
  EXPECT_EQ(count->reads, 0);
}

TEST(HttpBodyCapTest, ARejectedStatusStaysTheFailureWhenItsBodyIsOverTheCap) {
  LoopbackHttpServer server;
  server.enqueue(Response::of(503, QByteArray(2 * kCap, 'x')).withReason("Service Unavailable"));
  HttpClientOptions options = shortTimeouts();
  options.maxBodyBytes = kCap;
  HttpClient client(options);
  const HttpException failure = failureOf(client, getRequest(server.url("/x")));
  EXPECT_EQ(failure.kind(), HttpErrorKind::badResponse);
  ASSERT_TRUE(failure.response().has_value());
  EXPECT_EQ(failure.response()->statusCode, 503);
  // The status outranks the cap, so the caller still learns of the 503. The oversized body of 128
  // KiB is dropped whole and not cut down to 64 KiB.
  EXPECT_TRUE(failure.responseBody.isEmpty());
}

struct DeadlineCase {
  const char* name;
  // Serves the request somewhere and returns its URL; `server` is there to be used.
  std::function<QUrl(LoopbackHttpServer& server, SilentPeer& silent)> serve;
  std::chrono::milliseconds totalTimeout;
  HttpErrorKind kind;
  QString message;
  friend void PrintTo(const DeadlineCase& c, std::ostream* out) { *out << c.name; }
};

class HttpDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(HttpDeadlineTest, EndsTheRequestWhateverPhaseItIsIn) {
  const DeadlineCase& c = GetParam();
  LoopbackHttpServer server;
  SilentPeer silent;
  HttpClientOptions options;
  // Longer than the deadline, and never reached by a body that keeps moving.
  options.receiveTimeout = 5s;
  options.totalTimeout = c.totalTimeout;
  HttpClient client(options);
  HttpRequest request = getRequest(c.serve(server, silent));
  request.responseType = ResponseType::bytes;
  const HttpException failure = failureOf(client, request);
  // The kind follows the phase the deadline struck in: connecting, with its handshake, or
  // receiving.
  EXPECT_EQ(nameOf(failure.kind()), nameOf(c.kind)) << failure.toString().toStdString();
  EXPECT_EQ(failure.message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, HttpDeadlineTest,
    ::testing::Values(
        DeadlineCase{"body_trickles_a_byte_every_200_ms",
                     [](LoopbackHttpServer& server, SilentPeer&) {
                       // At one byte every 200 ms the body would take over three minutes, yet no
                       // gap comes near the 5 s receive limit. The total deadline alone can end
                       // it.
                       server.enqueue(Response::ok(QByteArray(1000, 'x')).slowly(1, 200ms));
                       return server.url("/x");
                     },
                     1s, HttpErrorKind::receiveTimeout, "服务器在 1 秒内没有答完"},
        DeadlineCase{"head_never_comes",
                     [](LoopbackHttpServer& server, SilentPeer&) {
                       server.enqueue(Response::stall());
                       return server.url("/x");
                     },
                     300ms, HttpErrorKind::receiveTimeout, "服务器在 300 毫秒内没有答完"},
        DeadlineCase{"handshake_never_completes",
                     [](LoopbackHttpServer&, SilentPeer& silent) { return silent.url("https"); },
                     300ms, HttpErrorKind::connectionTimeout, "服务器在 300 毫秒内没有答完"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpDeadlineTest, CoversTheRedirectsOfTheRequest) {
  LoopbackHttpServer server;
  // The handler runs on the test's thread: its pause holds each answer back, each well within
  // the deadline, both together past it.
  server.setHandler([](const testsupport::RecordedRequest& request) {
    QThread::msleep(600);
    if (request.target == "/start") return Response::of(302).withHeader("Location", "/next");
    return Response::ok("{}");
  });
  HttpClientOptions options;
  // Two answers of 600 ms add up to 1200 ms. A deadline started afresh at each redirect would let
  // both through, so this fails unless one clock runs over the whole chain.
  options.totalTimeout = 1s;
  HttpClient client(options);
  const HttpException failure = failureOf(client, getRequest(server.url("/start")));
  EXPECT_EQ(failure.message(), "服务器在 1 秒内没有答完");
  EXPECT_EQ(server.requests().size(), 2);
}

TEST(HttpClientTest, StreamedBodiesKeepNeitherTheCapNorTheDeadlineOfTheClient) {
  LoopbackHttpServer server;
  // Breaks both limits below if they applied: 64 bytes against a cap of 16, and four pieces with
  // pauses of 150 ms between them, at least 450 ms against a deadline of 200 ms.
  server.enqueue(Response::ok(QByteArray(64, 's')).slowly(16, 150ms));
  HttpClientOptions options;
  options.maxBodyBytes = 16;
  options.totalTimeout = 200ms;
  HttpClient client(options);
  HttpRequest request = streamRequest(server.url("/package.zip"));
  const HttpResponse response = runTask(client.send(request));
  const auto readAll = [&]() -> QCoro::Task<QByteArray> {
    QByteArray all;
    for (;;) {
      const std::optional<QByteArray> chunk = co_await response.stream->read(1024);
      if (!chunk) break;
      all += *chunk;
    }
    co_return all;
  };
  EXPECT_EQ(runTask(readAll()), QByteArray(64, 's'));
}

}  // namespace
}  // namespace launcher
