// The reference update service on loopback in the test process, real releases of the stand-in
// client, and a machine as an earlier run left it: what the tests of the state holder and of
// the start flow stand on.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <chrono>
#include <memory>

#include "app/config/app_config.h"
#include "app/platform/preference_store.h"
#include "app/state/launcher_notifier.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "tests/support/app_releases.h"
#include "tests/support/fake_clock.h"
#include "tests/support/forwarding_tools.h"
#include "tests/support/launcher_fixture.h"
#include "tools/update-server/update_server.h"
#include "tests/support/process_state.h"

namespace testsupport {

class LiveServiceFixture : public LauncherFixture {
 public:
  void SetUp() override {
    using namespace std::chrono_literals;
    LauncherFixture::SetUp();
    testsupport::ProcessState::resetDownloadMirrors();
    env.set("PELLAMY_DEMO_READY", "file");
    QDir().mkpath(releases());
    startServer();
    timings.launchSignalWait = 8s;
    timings.readyFilePoll = 50ms;
    timings.progressThrottle = 50ms;
    timings.forcedRestartStep = 10ms;
  }

  void TearDown() override {
    vantrel::ApiEndpoints::configure({});
    testsupport::ProcessState::resetDownloadMirrors();
    LauncherFixture::TearDown();
  }

  QString releases() const { return env.root() + "/releases"; }

  void startServer() {
    server = std::make_unique<updateserver::UpdateServer>(releases());
    server->setRequestLog([](const QString&) {});
    const quint16 port = server->listenOn(QHostAddress(QHostAddress::LocalHost), 0);
    vantrel::ApiEndpoints::configure({QStringLiteral("http://127.0.0.1:%1").arg(port)});
  }

  void publishApp(const QString& version, const AppRelease& release = {}) {
    publishAppRelease(releases(), env.root() + "/build", QStringLiteral(DEMO_APP_BINARY), version, release);
  }

  // An installation as a previous run left it: the files and the recorded version.
  void installApp(const QString& version) {
    QDir().mkpath(launcher::AppConfig::appRoot());
    QFile::remove(launcher::AppConfig::appExecutable());
    ASSERT_TRUE(QFile::copy(QStringLiteral(DEMO_APP_BINARY), launcher::AppConfig::appExecutable()));
    writeFile(launcher::AppConfig::appRoot() + "/version.txt", version.toUtf8());
    ASSERT_TRUE(launcher::PreferenceStore::shared().setString(QStringLiteral("pellamy_version"), version));
  }

  // The state holder's options for this machine: the tools, clock and timings above.
  launcher::LauncherNotifier::Options notifierOptions() {
    launcher::LauncherNotifier::Options options;
    options.timings = timings;
    options.tools = &tools;
    options.clock = &clock;
    options.identity = launcher::LauncherIdentity{QCoreApplication::applicationPid(),
                                                  env.root() + "/launcher/launcher", env.root() + "/launcher"};
    return options;
  }

  launcher::Timings timings;
  ForwardingTools tools;
  FakeClock clock{QDateTime::currentDateTimeUtc()};
  std::unique_ptr<updateserver::UpdateServer> server;
};

}  // namespace testsupport
