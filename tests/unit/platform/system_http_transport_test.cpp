#include "app/platform/http/system_http_transport.h"

#include <gtest/gtest.h>

#include "app/platform/http/http_client.h"
#include "app/platform/http/http_exception.h"
#include "app/platform/http/user_agent.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/mapped_library.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

using testsupport::LoopbackHttpServer;
using testsupport::Response;
using testsupport::runTask;

bool networkModuleMapped() { return testsupport::isMapped(QStringLiteral("launcher_network.so")); }

HttpRequest getRequest(const QUrl& url) {
  HttpRequest request;
  request.path = url.toString();
  return request;
}

// The module keeps a copy of the setting of its own; the program's value must reach it.
TEST(SystemHttpTransportTest, OpensTheNetworkModuleAtTheFirstExchangeAndSendsTheProgramsUserAgent) {
  setUserAgent("Pellamy-Launcher/9.8.7+6 (test)");
  LoopbackHttpServer server;
  server.enqueue(Response::ok("{}"));
  HttpClient client({}, makeSystemHttpTransport());
  EXPECT_FALSE(networkModuleMapped());
  EXPECT_EQ(runTask(client.send(getRequest(server.url("/x")))).statusCode(), 200);
  EXPECT_TRUE(networkModuleMapped());
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests().front().header("User-Agent"), "Pellamy-Launcher/9.8.7+6 (test)");
  setUserAgent({});
}

// The module throws its own copies of the failure types; the program catches and inspects them
// as its own.
TEST(SystemHttpTransportTest, AFailureInsideTheModuleReachesTheProgramAsItsOwnTypes) {
  HttpClient client(HttpClientOptions{});
  const QUrl refused(QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackHttpServer::closedPort()));
  try {
    runTask(client.send(getRequest(refused)));
    ADD_FAILURE() << "a refused connection was answered";
  } catch (const HttpException& failure) {
    EXPECT_EQ(failure.kind(), HttpErrorKind::connectionError);
    EXPECT_TRUE(failure.causeIs<SocketFailure>()) << failure.toString().toStdString();
  }
}

}  // namespace
}  // namespace launcher
