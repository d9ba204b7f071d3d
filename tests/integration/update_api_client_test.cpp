#include "app/services/update_api_client.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include "app/config/app_config.h"
#include "app/platform/http/qt_http_transport.h"
#include "app/platform/http/user_agent.h"
#include "app/services/update_http_client.h"
#include "app/services/update_service.h"
#include "app/utils/error_classifier.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "tests/support/app_packages.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/update_server.h"
#include "tests/support/process_state.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::Response;
using testsupport::runTask;
using vantrel::ApiEndpoints;
using vantrel::DownloadMirrors;

// The line breaks inside the raw string are JSON white space between members, so the text stays
// valid. fileSize 5242880 is 5 * 1024 * 1024 and must come back as the same number in the first
// test.
const QByteArray kOffer = R"({"hasUpdate":true,"versionInfo":{"version":"2.1.0","buildNumber":"7",
  "downloadUrl":"https://dl.alpha.test/p/2.1.0.zip","fileSize":5242880,"releaseNotes":"修复","releaseDate":"2026-12-01T08:00:00Z",
  "forceUpdate":false,"checksum":"ab","targetApp":"pellamy","minSupportedVersion":null},"message":null})";

Response json(QByteArray body) {
  return Response::ok(std::move(body), {{"Content-Type", "application/json"}});
}

class UpdateApiClientTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    testsupport::ProcessState::resetDownloadMirrors();
  }
  void TearDown() override {
    ApiEndpoints::configure({});
    testsupport::ProcessState::resetDownloadMirrors();
    LauncherFixture::TearDown();
  }

  // Each server answers under a host name of its own, as separate API hosts would.
  void useHosts(const QList<std::pair<QString, quint16>>& hosts) {
    auto transport = std::make_unique<QtHttpTransport>();
    QStringList bases;
    for (const auto& [host, port] : hosts) {
      // The base names no port, so it means port 80, and the pin leads that to the server's real
      // port on loopback. Pins must be set while the transport is still owned here, as it is moved
      // into the client below.
      transport->pin(host, 80, "127.0.0.1", port);
      bases.append("http://" + host);
    }
    _http = createUpdateHttpClient(std::move(transport));
    _http->options().receiveTimeout = 500ms;
    // The order of hosts becomes the order in which a check tries them. The mirrors get the same
    // list, so a test can see both settle on the same host.
    ApiEndpoints::configure(bases);
    DownloadMirrors::configureRoots(bases);
  }

  // The final throw has to stay outside the try block; inside it, the catch would classify a check
  // that wrongly succeeded as one more launcher error and hide it.
  LauncherError failureOfCheck() {
    try {
      runTask(client().checkUpdate("1.0.0"));
    } catch (...) {
      return ErrorClassifier::classify(std::current_exception());
    }
    throw std::runtime_error("the check did not fail");
  }

  // Call useHosts before client() or http(): both dereference _http, which is null until then.
  // Calling useHosts again after client() would replace the HttpClient under the cached client,
  // which is not rebuilt.
  UpdateApiClient& client() {
    if (!_client) _client = std::make_unique<UpdateApiClient>(*_http, PackageSignature(std::nullopt));
    return *_client;
  }
  HttpClient& http() { return *_http; }

 private:
  std::unique_ptr<HttpClient> _http;
  std::unique_ptr<UpdateApiClient> _client;
};

TEST_F(UpdateApiClientTest, AsksWithTheQueryInOrderAndTheServiceHeaderAndReadsTheOffer) {
  LoopbackHttpServer server;
  server.enqueue(json(kOffer));
  useHosts({{"api.alpha.test", server.port()}});
  UpdateApiClient api(http(), PackageSignature(std::nullopt));
  UpdateService service(api);

  const UpdateCheckResponse response = runTask(service.checkUpdate("2.0.0+3"));

  ASSERT_TRUE(response.offersUpdate());
  EXPECT_EQ(response.versionInfo->version, "2.1.0");
  EXPECT_EQ(response.versionInfo->fileSize, 5242880);
  ASSERT_EQ(server.requests().size(), 1);
  // The plus in 2.0.0+3 must travel as %2B, since a bare plus in a query is commonly read as a
  // space and the build number would be garbled.
  EXPECT_EQ(
      server.requests()[0].target,
      "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.0.0%2B3&platform=windows");
  EXPECT_EQ(server.requests()[0].header("x-service"), "portal");
  EXPECT_TRUE(
      logged("[INFO] → GET http://api.alpha.test/api/launcher/checkUpdate?targetApp=pellamy"));
  EXPECT_TRUE(logged("← 200 http://api.alpha.test/api/launcher/checkUpdate?"));
}

TEST_F(UpdateApiClientTest, LauncherCheckSendsOurOwnVersion) {
  LoopbackHttpServer server;
  server.enqueue(json(R"({"hasUpdate":false})"));
  useHosts({{"api.alpha.test", server.port()}});
  const UpdateCheckResponse response = runTask(client().checkLauncherUpdate());
  EXPECT_FALSE(response.offersUpdate());
  EXPECT_EQ(server.requests()[0].target,
            "/api/launcher/checkLauncherUpdate?currentVersion=1.0.4%2B5&platform=windows");
}

TEST_F(UpdateApiClientTest, OpensAConnectionAheadToTheHostTheNextCheckAsksFirst) {
  LoopbackHttpServer alpha;
  LoopbackHttpServer beta;
  beta.enqueue(json(R"({"hasUpdate":false})"));
  useHosts({{"api.alpha.test", alpha.port()}, {"api.beta.test", beta.port()}});
  // Puts the second host first, so a preconnect that merely took the top of the list would reach
  // alpha and fail the counts below.
  ApiEndpoints::markAlive("http://api.beta.test");  // the host that answered last time

  client().preconnect();
  ASSERT_TRUE(beta.waitForConnections(1));
  runTask(client().checkUpdate("1.0.0"));

  ASSERT_EQ(beta.requests().size(), 1);
  EXPECT_EQ(beta.connectionCount(), 1) << "the check went over the connection opened ahead";
  EXPECT_EQ(alpha.connectionCount(), 0);
}

// The first host refuses the connection, the second answers 502 and the third gives the offer.
// Either kind of failure counts against the host, so the walk goes on.
TEST_F(UpdateApiClientTest, WalksPastDownAndFailingHostsToTheOneThatAnswers) {
  LoopbackHttpServer failing;
  failing.setDefaultResponse(Response::of(502).withReason("Bad Gateway"));
  LoopbackHttpServer third;
  third.enqueue(json(kOffer));
  useHosts({{"api.alpha.test", LoopbackHttpServer::closedPort()},
            {"api.beta.test", failing.port()},
            {"api.gamma.test", third.port()}});

  const UpdateCheckResponse response = runTask(client().checkUpdate("1.0.0"));

  EXPECT_TRUE(response.offersUpdate());
  EXPECT_EQ(failing.requests().size(), 1);
  EXPECT_EQ(third.requests().size(), 1);
  const QStringList lines = logLines();
  const auto warnings = lines.filter("WARN");
  // Two warnings for leaving the first and second hosts, and a third for settling on a spare
  // instead of the main address.
  ASSERT_EQ(warnings.size(), 3) << lines.join('\n').toStdString();
  EXPECT_TRUE(warnings[0].contains(
      "http://api.alpha.test 不可用，换下一个备用地址：HttpException [connectionError]"));
  EXPECT_TRUE(warnings[1].contains(
      "http://api.beta.test 不可用，换下一个备用地址：HttpException [badResponse]"));
  EXPECT_TRUE(warnings[2].contains("主地址不可用，已改用备用地址 http://api.gamma.test"));
  EXPECT_TRUE(logged("← 请求失败 /api/launcher/checkUpdate type=badResponse status=502"));
  EXPECT_EQ(ApiEndpoints::active(), "http://api.gamma.test");
  EXPECT_EQ(DownloadMirrors::preferred(), "gamma.test");

  // The next check starts at the host that answered.
  third.enqueue(json(R"({"hasUpdate":false})"));
  runTask(client().checkUpdate("1.0.0"));
  EXPECT_EQ(third.requests().size(), 2);
  EXPECT_EQ(failing.requests().size(), 1);
}

// Unlike the 502 above, a 401 ends the walk: the second host has a good offer ready, yet gets no
// request, and the first stays active.
TEST_F(UpdateApiClientTest, RejectionThatIsNotAboutTheHostStopsTheWalkAtOnce) {
  LoopbackHttpServer first;
  first.setDefaultResponse(Response::of(401).withReason("Unauthorized"));
  LoopbackHttpServer second;
  second.setDefaultResponse(json(kOffer));
  useHosts({{"api.alpha.test", first.port()}, {"api.beta.test", second.port()}});

  const LauncherError error = failureOfCheck();

  EXPECT_EQ(error.statusCode, 401);
  EXPECT_TRUE(second.requests().isEmpty());
  EXPECT_EQ(ApiEndpoints::active(), "http://api.alpha.test");
  EXPECT_FALSE(logged("WARN"));
}

TEST_F(UpdateApiClientTest, LastHostsFailureReachesTheCaller) {
  LoopbackHttpServer failing;
  failing.setDefaultResponse(Response::of(503).withReason("Service Unavailable"));
  useHosts(
      {{"api.alpha.test", LoopbackHttpServer::closedPort()}, {"api.beta.test", failing.port()}});
  const LauncherError error = failureOfCheck();
  EXPECT_EQ(error.type, LauncherErrorType::httpError);
  EXPECT_EQ(error.statusCode, 503);
  // One warning, for moving from the first host to the second. The last host has no successor, so
  // its 503 goes to the caller and adds none.
  EXPECT_EQ(logLines().filter("WARN").size(), 1);
}

TEST_F(UpdateApiClientTest, AnAnswerOverAMebibyteMovesOnToTheNextHost) {
  LoopbackHttpServer flooding;
  flooding.setDefaultResponse(json(QByteArray(2 * 1024 * 1024, ' ')));
  LoopbackHttpServer second;
  second.enqueue(json(kOffer));
  useHosts({{"api.alpha.test", flooding.port()}, {"api.beta.test", second.port()}});

  EXPECT_TRUE(runTask(client().checkUpdate("1.0.0")).offersUpdate());

  EXPECT_EQ(second.requests().size(), 1);
  // The status is logged as null although the server answered normally, because the failure is the
  // size of the body, not an HTTP error code.
  EXPECT_TRUE(logged("[ERROR] ← 请求失败 /api/launcher/checkUpdate type=badResponse status=null"));
  EXPECT_TRUE(
      logged("http://api.alpha.test 不可用，换下一个备用地址：HttpException [badResponse]: "
             "服务器的回答超过 1 MB，已丢弃"));
  EXPECT_EQ(ApiEndpoints::active(), "http://api.beta.test");
}

// The launcher's client against the reference service, as a shop would meet them.
TEST_F(UpdateApiClientTest, AsksTheReferenceServiceAndGetsThePublishedRelease) {
  const QString package = env.root() + "/pellamy-2.1.0.zip";
  testsupport::writePackageOfSize(package, 300000, 1);
  updateserver::PublishOptions options;
  options.root = env.root() + "/releases";
  options.targetApp = "pellamy";
  options.version = "2.1.0";
  options.buildNumber = "7";
  options.packagePath = package;
  options.minSupportedVersion = "2.0.0";
  const updateserver::Release release = updateserver::publish(options);
  updateserver::UpdateServer service(options.root);
  QStringList requests;
  service.setRequestLog([&requests](const QString& line) { requests << line; });
  service.listenOn(QHostAddress::LocalHost, 0);
  // The agent is process-wide, so the guard below puts the default back even when a failed ASSERT
  // leaves the test early.
  setUserAgent(AppConfig::userAgent());
  const auto qtsOwnAgentAgain = qScopeGuard([] { setUserAgent({}); });
  auto http = createUpdateHttpClient();
  ApiEndpoints::configure({service.localUrl()});
  UpdateApiClient api(*http, PackageSignature(std::nullopt));

  const UpdateCheckResponse offer = runTask(api.checkUpdate("2.0.0"));
  ASSERT_TRUE(offer.offersUpdate());
  EXPECT_EQ(offer.versionInfo->versionKey(), "2.1.0+7");
  EXPECT_EQ(offer.versionInfo->fileSize, 300000);
  EXPECT_EQ(offer.versionInfo->checksum, release.checksum);
  EXPECT_EQ(offer.versionInfo->minSupportedVersion, "2.0.0");
  EXPECT_TRUE(offer.versionInfo->downloadUrl.startsWith(service.localUrl() + "/"));

  // The running version equals the published key 2.1.0+7, build number included, so there is
  // nothing newer. The launcher check finds nothing either, as only a pellamy package was
  // published.
  EXPECT_FALSE(runTask(api.checkUpdate("2.1.0+7")).offersUpdate());
  EXPECT_FALSE(runTask(api.checkLauncherUpdate()).offersUpdate());

  // Each request names the launcher and its version, which the service's log shows.
  ASSERT_EQ(requests.size(), 3);
  const QString agent = QStringLiteral(" \"Pellamy-Launcher/%1 (").arg(QLatin1String(AppConfig::kLauncherVersion));
  for (const QString& line : requests) EXPECT_TRUE(line.contains(agent) && line.endsWith(")\"")) << line.toStdString();
}

// A live base moves to the front and the rest keep their order: B in A, B, C gives B, A, C. An
// unknown base such as X is not added, so a stale one cannot bring in a host from outside the
// list.
TEST(UpdateApiClientOrderTest, StartsAtTheLiveBaseUrlOnlyWhenItIsACandidate) {
  EXPECT_EQ(UpdateApiClient::_attemptOrder({"A", "B", "C"}, "B"), QStringList({"B", "A", "C"}));
  EXPECT_EQ(UpdateApiClient::_attemptOrder({"A", "B", "C"}, "X"), QStringList({"A", "B", "C"}));
  EXPECT_EQ(UpdateApiClient::_attemptOrder({}, "X"), QStringList());
}

// Every failure a shop's network can produce, made for real on 127.0.0.1, as the user sees it.
struct RealFailure {
  // Becomes part of the test's name through the generator at the end of the table. GoogleTest
  // accepts only letters, digits and underscores there, and the name must be unique among the
  // cases.
  const char* name;
  LoopbackHttpServer::Mode mode;
  std::function<Response()> answer;  // empty: nothing listens on the port
  LauncherErrorType type;
  QString display;
  bool retryable;
  friend void PrintTo(const RealFailure& c, std::ostream* out) { *out << c.name; }
};

class RealFailureTest : public UpdateApiClientTest,
                        public ::testing::WithParamInterface<RealFailure> {
 protected:
  void SetUp() override { UpdateApiClientTest::SetUp(); }
  void TearDown() override { UpdateApiClientTest::TearDown(); }
};

TEST_P(RealFailureTest, IsClassifiedForTheErrorScreen) {
  const RealFailure& c = GetParam();
  std::optional<LoopbackHttpServer> server;
  quint16 port = LoopbackHttpServer::closedPort();
  if (c.answer) {
    server.emplace(c.mode);
    server->setDefaultResponse(c.answer());
    port = server->port();
  }
  const QString scheme = c.mode == LoopbackHttpServer::Mode::tls ? "https" : "http";
  auto transport = std::make_unique<QtHttpTransport>();
  auto http = createUpdateHttpClient(std::move(transport));
  http->options().receiveTimeout = 500ms;
  // Caps the whole exchange. The trickling case sends 100 bytes one at a time, 200 ms apart, about
  // 20 s in all: each gap is under the 500 ms receive limit, so this 1 s cap is what ends it.
  http->options().totalTimeout = 1s;
  ApiEndpoints::configure({QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port)});
  UpdateApiClient api(*http, PackageSignature(std::nullopt));

  LauncherError error;
  try {
    runTask(api.checkUpdate("1.0.0"));
    // FAIL returns from the function rather than throwing, so the catch block below does not
    // swallow it.
    FAIL() << "the check did not fail";
  } catch (...) {
    error = ErrorClassifier::classify(std::current_exception());
  }
  EXPECT_EQ(nameOf(error.type), nameOf(c.type)) << error.message.toStdString();
  EXPECT_TRUE(error.displayMessage().startsWith(c.display)) << error.displayMessage().toStdString();
  EXPECT_EQ(error.retryable, c.retryable);
  // A parse error is exempt because the HTTP exchange itself succeeded; the body proved unusable
  // afterwards, so no failed request need be logged.
  EXPECT_TRUE(logged("[ERROR] ← 请求失败 /api/launcher/checkUpdate type=") ||
              c.type == LauncherErrorType::parseError);
}

using M = LoopbackHttpServer::Mode;
using T = LauncherErrorType;

// The last flag says whether a retry is offered: yes for 503, time-outs, certificate errors and
// refused connections, no for 403, 404 and unreadable bodies. The oversized answer is 1024 * 1024
// + 1 bytes, one over the limit, and shows as an HTTP error with no number, still retryable.
INSTANTIATE_TEST_SUITE_P(
    Loopback, RealFailureTest,
    ::testing::Values(
        RealFailure{
            "closed_port", M::plain, {}, T::offline, "无法连接服务器，请检查网络后重试", true},
        RealFailure{"accepts_and_never_answers", M::plain, [] { return Response::stall(); },
                    T::timeout, "连接超时，请重试", true},
        RealFailure{"self_signed_certificate", M::tls, [] { return json(kOffer); }, T::certificate,
                    "安全连接建立失败：", true},
        RealFailure{"not_found", M::plain, [] { return Response::of(404).withReason("Not Found"); },
                    T::httpError, "HTTP 错误 404: Not Found", false},
        RealFailure{"forbidden", M::plain, [] { return Response::of(403).withReason("Forbidden"); },
                    T::httpError, "HTTP 错误 403: Forbidden", false},
        RealFailure{"unavailable", M::plain,
                    [] { return Response::of(503).withReason("Service Unavailable"); },
                    T::httpError, "HTTP 错误 503: Service Unavailable", true},
        // The usual screen of a broken service, so the installed client can still be started.
        RealFailure{"answer_over_a_mebibyte", M::plain,
                    [] { return json(QByteArray(1024 * 1024 + 1, ' ')); }, T::httpError,
                    "HTTP 错误 : 服务器错误", true},
        RealFailure{"answer_trickles_past_the_deadline", M::plain,
                    [] { return json(QByteArray(100, ' ')).slowly(1, 200ms); }, T::timeout,
                    "连接超时，请重试", true},
        RealFailure{"body_is_not_json", M::plain,
                    [] { return Response::ok("<html>wifi login</html>"); }, T::parseError,
                    "数据解析失败：服务器返回的不是 JSON 对象", false},
        RealFailure{"record_does_not_match", M::plain,
                    [] { return json(R"({"hasUpdate":"yes"})"); }, T::parseError, "数据解析失败：",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateApiClientTest, CancelledRequestIsNotRetryable) {
  LoopbackHttpServer server;
  server.setDefaultResponse(Response::stall());
  useHosts(
      {{"api.alpha.test", server.port()}, {"api.beta.test", LoopbackHttpServer::closedPort()}});
  // Zero must act as no limit here: a time-out would be classified as such, and the cancel after
  // 100 ms would not be what ended the request.
  http().options().receiveTimeout = 0ms;
  CancelToken token;
  // checkUpdate is given no token, so this interceptor puts one on each request as it leaves.
  // Copies of the token have to share one state, since the timer cancels a different copy from the
  // one the request carries.
  struct AttachToken : HttpInterceptor {
    explicit AttachToken(CancelToken token) : token(std::move(token)) {}
    void onRequest(HttpRequest& request) override { request.cancelToken = token; }
    CancelToken token;
  };
  http().interceptors().push_back(std::make_shared<AttachToken>(token));
  QTimer::singleShot(100, [token]() mutable { token.cancel(); });

  const LauncherError error = failureOfCheck();

  EXPECT_EQ(error.type, LauncherErrorType::unknown);
  EXPECT_EQ(error.message, "请求已取消");
  EXPECT_FALSE(error.retryable);
  EXPECT_FALSE(logged("WARN")) << "a cancel must not move on to the next host";
}

}  // namespace
}  // namespace launcher
