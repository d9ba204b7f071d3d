/*
 * Runs whole downloads through the mirror list over loopback sockets, then checks the rule for
 * trying another mirror on ready-made failures. A test starts its servers, hands their ports to
 * serve(), which builds the client, and only then calls run(); that passes candidate URLs one by
 * one to download() until one succeeds or a failure ends the run. Host names are pinned to local
 * ports, so the URLs look like real mirror addresses. Roots and preference are shared by the whole
 * process, so the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include "app/platform/http/http_client.h"
#include "app/platform/http/qt_http_transport.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/process_state.h"

namespace vantrel {
namespace {

using launcher::HttpErrorKind;
using launcher::HttpException;
using testsupport::LoopbackHttpServer;
using testsupport::Response;
using testsupport::runTask;

// Two mirror roots, each served by its own loopback server under its real-looking host name.
class DownloadMirrorsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An active base URL can bring its own root to the front, so a leftover one would change the
    // order of the candidates.
    ApiEndpoints::configure({});
    testsupport::ProcessState::resetDownloadMirrors();
    // The leading "api." is dropped, giving alpha.test and beta.test, with the built-in roots
    // after them.
    DownloadMirrors::configureRoots({"https://api.alpha.test", "https://api.beta.test"});
  }
  void TearDown() override { testsupport::ProcessState::resetDownloadMirrors(); }

  // Must be called before run(), as the client does not exist until then. A pin changes only where
  // the connection goes: the URL and the Host header keep the mirror's name.
  void serve(quint16 alphaPort, quint16 betaPort) {
    auto transport = std::make_unique<launcher::QtHttpTransport>();
    transport->pin("dl.alpha.test", 80, "127.0.0.1", alphaPort);
    transport->pin("dl.beta.test", 80, "127.0.0.1", betaPort);
    // The built-in roots are mirrors too; keep them off the real network.
    for (const QString& root : DownloadMirrors::builtinRoots()) {
      // Candidates keep the "dl." of the original URL, so that is the name to pin for the built-in
      // roots as well. The closed port makes them refuse.
      transport->pin("dl." + root, 80, "127.0.0.1", LoopbackHttpServer::closedPort());
    }
    // The pins are set before this line because the transport is moved into the client here.
    _client = std::make_unique<launcher::HttpClient>(launcher::HttpClientOptions{}, std::move(transport));
  }

  // One download attempt: the whole body of the candidate URL.
  QCoro::Task<QByteArray> download(QString url) {
    launcher::HttpRequest request;
    request.path = url;
    request.responseType = launcher::ResponseType::bytes;
    const launcher::HttpResponse response = co_await _client->send(request);
    // Reached only when send() did not throw, so a refused or rejected attempt leaves no entry.
    attempts.append(QUrl(url).host());
    co_return response.bytes;
  }

  // Blocks until the run has finished. A failure that ends the run is thrown from here.
  QByteArray run(const QString& url) {
    return runTask(DownloadMirrors::run<QByteArray>(url, [this](QString candidate) { return download(candidate); }));
  }

  // Hosts that delivered a body, in order; failed attempts are missing from it.
  QStringList attempts;

 private:
  std::unique_ptr<launcher::HttpClient> _client;
};

TEST_F(DownloadMirrorsRunTest, RefusedMirrorMovesOnAndTheOneThatAnsweredIsTriedFirstNextTime) {
  LoopbackHttpServer beta;
  beta.setDefaultResponse(Response::ok("package"));
  serve(LoopbackHttpServer::closedPort(), beta.port());

  EXPECT_EQ(run("http://dl.alpha.test/p/1.zip"), "package");
  EXPECT_EQ(DownloadMirrors::preferred(), "beta.test");
  EXPECT_EQ(beta.requests().size(), 1);
  EXPECT_EQ(beta.requests()[0].header("Host"), "dl.beta.test");

  // The URL names alpha again, but beta is now the preferred root and comes first among the
  // candidates.
  EXPECT_EQ(run("http://dl.alpha.test/p/2.zip"), "package");
  EXPECT_EQ(attempts, QStringList({"dl.beta.test", "dl.beta.test"}));
  EXPECT_EQ(beta.requests()[1].target, "/p/2.zip");
}

TEST_F(DownloadMirrorsRunTest, ErrorStatusEndsTheRunWithoutTryingAnotherMirror) {
  LoopbackHttpServer alpha;
  alpha.setDefaultResponse(Response::of(404));
  LoopbackHttpServer beta;
  beta.setDefaultResponse(Response::ok("package"));
  serve(alpha.port(), beta.port());

  // FAIL() leaves the test when nothing is thrown. A failure of another type is not caught here
  // and fails the test as well.
  try {
    run("http://dl.alpha.test/p/1.zip");
    FAIL() << "the run did not fail";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::badResponse);
  }
  EXPECT_TRUE(beta.requests().isEmpty());
  // A 404 is a failed run, so no mirror is remembered from it.
  EXPECT_FALSE(DownloadMirrors::preferred().has_value());
}

TEST_F(DownloadMirrorsRunTest, WhenEveryMirrorIsDownTheLastFailureIsGiven) {
  serve(LoopbackHttpServer::closedPort(), LoopbackHttpServer::closedPort());
  try {
    run("http://dl.alpha.test/p/1.zip");
    FAIL() << "the run did not fail";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::connectionError);
    // The URL in the failure shows which candidate gave it: the one for the last root in the list.
    EXPECT_EQ(e.url().host(), "dl." + DownloadMirrors::roots().last());
    // Two configured roots plus two built-in ones, so the last failure comes from a built-in
    // mirror.
    EXPECT_EQ(DownloadMirrors::roots().size(), 4);
  }
}

TEST_F(DownloadMirrorsRunTest, UrlOutsideTheRootsIsTriedOnceAsItIs) {
  LoopbackHttpServer server;
  server.setDefaultResponse(Response::ok("x"));
  serve(LoopbackHttpServer::closedPort(), LoopbackHttpServer::closedPort());
  EXPECT_EQ(run(server.url("/p/1.zip").toString()), "x");
  EXPECT_EQ(attempts, QStringList({"127.0.0.1"}));
  EXPECT_FALSE(DownloadMirrors::preferred().has_value());
}

struct Decision {
  const char* name;
  std::exception_ptr failure;
  bool next;
  // GoogleTest prints parameters through this; without it a row would appear as raw bytes.
  friend void PrintTo(const Decision& d, std::ostream* out) { *out << d.name; }
};

class MirrorDecisionTest : public ::testing::TestWithParam<Decision> {};

TEST_P(MirrorDecisionTest, DecidesWhetherAnotherMirrorIsWorthTrying) {
  EXPECT_EQ(DownloadMirrors::_shouldTryNext(GetParam().failure), GetParam().next);
}

// Only the kind and the cause vary between rows; URL and message stay fixed.
std::exception_ptr report(HttpErrorKind kind, std::shared_ptr<const launcher::Failure> cause = {}) {
  return std::make_exception_ptr(HttpException(kind, QUrl("https://dl.alpha.test/p.zip"), "x", std::move(cause)));
}

// The causes stand at namespace scope because the parameter list below is evaluated outside any
// test body.
const auto tls = std::make_shared<launcher::TlsFailure>("bad certificate");
const auto socket = std::make_shared<launcher::SocketFailure>("refused");
const auto protocol = std::make_shared<launcher::HttpProtocolFailure>("closed early");

// A connectionError is split by its cause: a socket failure moves on, a broken exchange does not.
// Socket, TLS and time-limit failures also count when thrown without an HttpException around them,
// while a plain Failure ends the run. Each name becomes part of a test name, so it must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, MirrorDecisionTest,
    ::testing::Values(Decision{"connection_timeout", report(HttpErrorKind::connectionTimeout), true},
                      Decision{"send_timeout", report(HttpErrorKind::sendTimeout), false},
                      Decision{"receive_timeout", report(HttpErrorKind::receiveTimeout), false},
                      Decision{"bad_certificate", report(HttpErrorKind::badCertificate, tls), true},
                      Decision{"bad_response", report(HttpErrorKind::badResponse), false},
                      Decision{"cancel", report(HttpErrorKind::cancel), false},
                      Decision{"connection_error_socket", report(HttpErrorKind::connectionError, socket), true},
                      Decision{"connection_error_protocol", report(HttpErrorKind::connectionError, protocol), false},
                      Decision{"unknown_with_tls_cause", report(HttpErrorKind::unknown, tls), true},
                      Decision{"unknown_otherwise", report(HttpErrorKind::unknown), false},
                      Decision{"socket_thrown_directly", std::make_exception_ptr(launcher::SocketFailure("x")), true},
                      Decision{"tls_thrown_directly", std::make_exception_ptr(launcher::TlsFailure("x")), true},
                      Decision{"stall_thrown_directly", std::make_exception_ptr(launcher::TimeLimitFailure("x")), true},
                      Decision{"plain_failure", std::make_exception_ptr(launcher::Failure("文件校验失败")), false},
                      Decision{"foreign", std::make_exception_ptr(std::runtime_error("x")), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
