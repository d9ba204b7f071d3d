// Failover between API base URLs against real sockets on 127.0.0.1: refused connections, error
// statuses, a server that never answers and an untrusted certificate.
#include "app/vantrel/api_failover.h"

#include <gtest/gtest.h>

#include "app/platform/http/qt_http_transport.h"
#include "app/vantrel/api_endpoints.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using launcher::HttpClient;
using launcher::HttpErrorKind;
using launcher::HttpException;
using launcher::HttpRequest;
using launcher::HttpResponse;
using testsupport::LoopbackHttpServer;
using testsupport::Response;
using testsupport::runTask;

// Gives a base URL on a loopback port nobody listens on, so a connection there fails at once
// instead of running into the connect time-out. It has no trailing slash, so tests can append a
// path to it directly.
QString refusing() { return QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort()); }
// The text form matters: tests compare it with what ApiEndpoints::active() gives back, so the same
// string has to go into configure().
QString base(const LoopbackHttpServer& server) { return server.baseUrl().toString(); }

// The candidates, the active URL and the listener are static members of ApiEndpoints, so they
// outlive a test. SetUp and TearDown both clear them, and each test configures its own candidates
// before it sends anything.
class ApiFailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApiEndpoints::configure({});
    // The lambda holds a pointer to this fixture, which is why TearDown has to drop it before the
    // fixture is destroyed.
    ApiEndpoints::fallbackListener = [this] { ++fallbacks; };
    launcher::HttpClientOptions options;
    // These limits bound how long a test can hang when a connection or an answer does not come.
    // The stalled-server test lowers the receive limit further.
    options.connectTimeout = 3s;
    options.receiveTimeout = 3s;
    client = std::make_unique<HttpClient>(options);
    // This is the first attachment on the client; the test that attaches twice counts on it having
    // happened here.
    attachApiFailover(*client);
  }
  void TearDown() override {
    client->close();
    ApiEndpoints::configure({});
    ApiEndpoints::fallbackListener = nullptr;
  }

  // A GET of the path on the first candidate, as a caller that knows only that one sends it.
  HttpResponse get(const QString& path = QStringLiteral("/api/ping")) {
    // The candidate is read at call time, so configure() must come first. It stays the first in
    // the list even after another one has become active, so a later request reaches the active
    // server only if it is rewritten on the way.
    HttpRequest request;
    request.baseUrl = ApiEndpoints::candidates().first();
    request.path = path;
    return runTask(client->send(request));
  }
  // The failure of such a GET.
  std::optional<HttpException> failureOf(const QString& path = QStringLiteral("/api/ping")) {
    try {
      get(path);
    } catch (const HttpException& e) {
      return e;
    }
    // An empty result means the GET succeeded, so tests assert that it holds a value before
    // reading the failure.
    return std::nullopt;
  }

  std::unique_ptr<HttpClient> client;
  // Counts the calls of the fallback listener. A new fixture object is made for each test, so it
  // starts at 0.
  int fallbacks = 0;
};

TEST_F(ApiFailoverTest, ARefusedConnectionMovesOnAndTheAnsweringServerBecomesActive) {
  LoopbackHttpServer second;
  second.setDefaultResponse(Response::ok(R"({"ok":true})"));
  const QString first = refusing();
  ApiEndpoints::configure({first, base(second)});

  // The first candidate refuses, so this 200 can only have come from the second server, within the
  // same send().
  EXPECT_EQ(get().head.statusCode, 200);
  ASSERT_EQ(second.requests().size(), 1);
  EXPECT_EQ(second.requests()[0].target, "/api/ping");
  EXPECT_EQ(ApiEndpoints::active(), base(second));
  EXPECT_EQ(fallbacks, 1);

  // Every later request starts at the active one, rewritten by the hook.
  EXPECT_EQ(get().request.uri().port(), second.port());
  // The request again named the refusing URL, yet the count went from 1 to 2.
  EXPECT_EQ(second.requests().size(), 2);
}

TEST_F(ApiFailoverTest, AnErrorStatusIsAnAnswerAndNoOtherCandidateIsTried) {
  // Each round has fresh servers and a fresh candidate list, while the listener count runs on over
  // both, so the final check for 0 covers 500 and 404 together.
  for (const int status : {500, 404}) {
    LoopbackHttpServer first, second;
    first.setDefaultResponse(Response::of(status, "{}"));
    second.setDefaultResponse(Response::ok("{}"));
    ApiEndpoints::configure({base(first), base(second)});
    const std::optional<HttpException> failure = failureOf();
    ASSERT_TRUE(failure) << status;
    EXPECT_EQ(failure->kind(), HttpErrorKind::badResponse);
    EXPECT_EQ(failure->response()->statusCode, status);
    EXPECT_EQ(first.requests().size(), 1);
    EXPECT_TRUE(second.requests().isEmpty()) << status;
    EXPECT_EQ(ApiEndpoints::active(), base(first));
  }
  EXPECT_EQ(fallbacks, 0);
}

// What makes a candidate active is that it answered, not that the answer was a success. The caller
// still gets the 500 as a badResponse failure.
TEST_F(ApiFailoverTest, ASecondCandidateAnsweringWithAnErrorStatusBecomesActiveAllTheSame) {
  LoopbackHttpServer second;
  second.setDefaultResponse(Response::of(500, "{}"));
  ApiEndpoints::configure({refusing(), base(second)});
  const std::optional<HttpException> failure = failureOf();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), HttpErrorKind::badResponse);
  EXPECT_EQ(ApiEndpoints::active(), base(second));
}

TEST_F(ApiFailoverTest, AServerThatTakesTheRequestAndNeverAnswersIsNotRetriedElsewhere) {
  LoopbackHttpServer first, second;
  first.setDefaultResponse(Response::stall());
  second.setDefaultResponse(Response::ok("{}"));
  ApiEndpoints::configure({base(first), base(second)});
  // Changed on the live client after attaching, so the stall ends after 300 ms instead of 3 s. A
  // server that has taken the request may already have acted on it, so sending it again elsewhere
  // could carry it out twice.
  client->options().receiveTimeout = 300ms;
  const std::optional<HttpException> failure = failureOf();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), HttpErrorKind::receiveTimeout);
  EXPECT_TRUE(second.requests().isEmpty());
  EXPECT_EQ(ApiEndpoints::active(), base(first));
}

TEST_F(ApiFailoverTest, AnUntrustedCertificateMovesOnToTheNextCandidate) {
  // The first server speaks TLS with a certificate the client does not trust, the second plain
  // HTTP. As the handshake fails before a request is written, moving on cannot repeat any work.
  LoopbackHttpServer first(LoopbackHttpServer::Mode::tls), second;
  first.setDefaultResponse(Response::ok("{}"));
  second.setDefaultResponse(Response::ok("{}"));
  ApiEndpoints::configure({base(first), base(second)});
  EXPECT_EQ(get().head.statusCode, 200);
  EXPECT_TRUE(first.requests().isEmpty()) << "the handshake failed before any request";
  EXPECT_EQ(second.requests().size(), 1);
  EXPECT_EQ(ApiEndpoints::active(), base(second));
}

TEST_F(ApiFailoverTest, WhenEveryCandidateRefusesTheLastFailureIsGiven) {
  const QString first = refusing(), last = refusing();
  ApiEndpoints::configure({first, last});
  const std::optional<HttpException> failure = failureOf();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), HttpErrorKind::connectionError);
  // The failing URL carries the request path too, so only the ports are compared; the port tells
  // which of the two candidates failed last.
  EXPECT_EQ(failure->url().port(), QUrl(last).port());
  // Nobody answered, so the active URL stays where it was and the listener is not called.
  EXPECT_EQ(ApiEndpoints::active(), first);
  EXPECT_EQ(fallbacks, 0);
}

TEST_F(ApiFailoverTest, AnAbsolutePathOnACandidateIsRewrittenAndTheBaseLeftAlone) {
  LoopbackHttpServer second;
  second.setDefaultResponse(Response::ok("{}"));
  const QString first = refusing();
  ApiEndpoints::configure({first, base(second)});
  HttpRequest request;
  request.baseUrl = QStringLiteral("http://elsewhere.invalid");
  // An absolute URL in the path takes the place of baseUrl, so the candidate has to be recognised
  // and replaced inside the path. The unrelated baseUrl must come back untouched, and the query
  // must still be added to the rewritten URL.
  request.path = first + QStringLiteral("/api/launcher/endpoints");
  request.query = {{QStringLiteral("api-version"), QStringLiteral("1.0")}};
  const HttpResponse response = runTask(client->send(request));
  EXPECT_EQ(response.request.baseUrl, QStringLiteral("http://elsewhere.invalid"));
  ASSERT_EQ(second.requests().size(), 1);
  EXPECT_EQ(second.requests()[0].target, "/api/launcher/endpoints?api-version=1.0");
}

TEST_F(ApiFailoverTest, ARequestOutsideTheCandidatesGoesOnceAndChangesNothing) {
  LoopbackHttpServer other, second;
  other.setDefaultResponse(Response::ok("{}"));
  const QString first = refusing();
  ApiEndpoints::configure({first, base(second)});
  HttpRequest request;
  // Absolute again, but on a server that is not in the candidate list. Its 200 must not make it
  // active.
  request.path = other.url(QStringLiteral("/file")).toString();
  EXPECT_EQ(runTask(client->send(request)).head.statusCode, 200);
  EXPECT_EQ(other.requests().size(), 1);
  EXPECT_TRUE(second.requests().isEmpty());
  EXPECT_EQ(ApiEndpoints::active(), first);

  // Refused outside the candidates: one attempt, its own failure.
  request.path = refusing() + QStringLiteral("/file");
  EXPECT_THROW(runTask(client->send(request)), HttpException);
  EXPECT_TRUE(second.requests().isEmpty());
}

TEST_F(ApiFailoverTest, AttachingTwiceKeepsOneAdapterAndOneHook) {
  // SetUp has attached once already, so this is the second call on the same client.
  attachApiFailover(*client);
  auto* adapter = dynamic_cast<ApiFailoverAdapter*>(&client->transport());
  ASSERT_NE(adapter, nullptr);
  // A second wrapping would show up here as an adapter directly inside the adapter.
  EXPECT_EQ(dynamic_cast<ApiFailoverAdapter*>(&adapter->inner()), nullptr);
  int hooks = 0;
  // The comparison adds 1 for each interceptor of this type and 0 for the others.
  for (const auto& hook : client->interceptors()) hooks += dynamic_cast<ApiFailoverInterceptor*>(hook.get()) != nullptr;
  EXPECT_EQ(hooks, 1);
  EXPECT_NE(dynamic_cast<ApiFailoverInterceptor*>(client->interceptors().front().get()), nullptr) << "first in the chain";
}

// Asks the decision function directly, without sockets, so failures that are hard to provoke on a
// real connection are covered too.
TEST(ApiFailoverDecisionTest, MovesOnOnlyWhenTheServerWasNotReached) {
  using launcher::Failure;
  const QUrl url(QStringLiteral("https://api.example.test/x"));
  // Wraps a kind and an optional cause the way the client would throw them. URL and message are
  // the same in each such row, leaving kind and cause as the only differences.
  const auto http = [&](HttpErrorKind kind, std::shared_ptr<const Failure> cause = {}) {
    return std::make_exception_ptr(HttpException(kind, url, QStringLiteral("x"), std::move(cause)));
  };
  const auto socket = std::make_shared<launcher::SocketFailure>(QStringLiteral("refused"));
  const auto tls = std::make_shared<launcher::TlsFailure>(QStringLiteral("handshake"));
  const auto protocol = std::make_shared<launcher::HttpProtocolFailure>(QStringLiteral("closed early"));
  struct Row {
    const char* name;
    std::exception_ptr failure;
    bool next;
  };
  // The kind alone does not settle it. A connectionError moves on with a socket cause or none, but
  // not with a protocol cause, where an exchange had already begun. An unknown kind moves on only
  // with a TLS cause.
  const Row rows[] = {
      {"connection time-out", http(HttpErrorKind::connectionTimeout), true},
      {"send time-out", http(HttpErrorKind::sendTimeout), false},
      {"receive time-out", http(HttpErrorKind::receiveTimeout), false},
      {"bad certificate", http(HttpErrorKind::badCertificate, tls), true},
      {"status rejected", http(HttpErrorKind::badResponse), false},
      {"cancelled", http(HttpErrorKind::cancel), false},
      {"connection error, socket", http(HttpErrorKind::connectionError, socket), true},
      {"connection error, no cause", http(HttpErrorKind::connectionError), true},
      {"connection error, broken exchange", http(HttpErrorKind::connectionError, protocol), false},
      {"other kind, TLS cause", http(HttpErrorKind::unknown, tls), true},
      {"other kind, other cause", http(HttpErrorKind::unknown, socket), false},
      {"other kind, no cause", http(HttpErrorKind::unknown), false},
      {"TLS failure thrown directly", std::make_exception_ptr(launcher::TlsFailure(QStringLiteral("x"))), true},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), false},
  };
  // It has no cancel token yet, so the rows depend on the failure alone.
  HttpRequest request;
  for (const Row& row : rows) EXPECT_EQ(ApiFailoverAdapter::_tryNext(request, row.failure), row.next) << row.name;

  // A cancelled request stops whatever the failure.
  request.cancelToken = launcher::CancelToken();
  request.cancelToken->cancel();
  // The same failure gives true in the first row of the table, so the false here comes from the
  // cancelled token.
  EXPECT_FALSE(ApiFailoverAdapter::_tryNext(request, http(HttpErrorKind::connectionTimeout)));
}

}  // namespace
}  // namespace vantrel
