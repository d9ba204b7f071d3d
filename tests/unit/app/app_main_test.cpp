#include "app/main.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <memory>

#include "app/app_host.h"
#include "engine/local_messenger_pair.h"
#include "app/config/app_config.h"
#include "app/launcher_bootstrap.h"
#include "app/platform/failure.h"
#include "app/platform/file_lock.h"
#include "app/utils/launcher_log.h"
#include "app/vantrel/production_endpoints.h"
#include "app/vantrel/remote_endpoints.h"
#include "engine/platform_dispatcher.h"
#include "tests/support/ended_process.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/host_mapping_transport.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_state.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order, so root goes first, while the window and the messengers
// it may still use exist. Keep root declared last.
class FakeHost : public AppHost {
 public:
  WindowControl& windowControl() override { return window; }
  // Takes ownership. A second start on the same host deletes the view of the first one.
  void setRootView(QWidget* view) override { root.reset(view); }
  engine::BinaryMessenger& messenger() override { return messengers.moduleEnd(); }

  engine::LocalMessengerPair messengers;

  testsupport::FakeWindowControl window;
  std::unique_ptr<QWidget> root;
};

class AppMainTest : public testsupport::LauncherFixture {
 protected:
  // Null when no root view was set and also when the root is some other widget, so tests assert on
  // it before reading inputs.
  LauncherBootstrap* bootstrap() { return qobject_cast<LauncherBootstrap*>(host.root.get()); }

  // As a member of the derived fixture it is destroyed before the LauncherFixture part.
  FakeHost host;
};

TEST_F(AppMainTest, TheEndpointListIsAskedForOnlyOnceTheRootViewHasDrawnItsFirstFrame) {
  // First in the file: a start of an earlier test run in the same process would still have its
  // own refresh waiting for a frame that its view never draws.
  testsupport::ProcessState::resetRemoteEndpoints();
  // Whichever production host is asked, the request is counted at this one server.
  testsupport::LoopbackHttpServer service;  // every built-in production host
  QHash<QString, QUrl> hosts;
  for (const QString& url : vantrel::ProductionEndpoints::baseUrls()) hosts.insert(QUrl(url).host(), service.baseUrl());
  // The map is captured by copy, so the factory does not depend on the local variable.
  testsupport::ProcessState::useEndpointListTransport(
      [hosts] { return std::make_unique<testsupport::HostMappingTransport>(hosts); });
  // Runs on an early return from a failed ASSERT too, and before the server above is destroyed,
  // since it is declared later.
  const auto restore = qScopeGuard([] { testsupport::ProcessState::resetRemoteEndpoints(); });

  // Another launcher holds the lock, so the view is the blocking message and no start flow runs.
  QDir().mkpath(env.launcherRoot());
  // Has to stay in scope across appMain: its destruction would end the situation the test sets up.
  // The folder is created first because the lock file lives in it.
  FileLock other;
  ASSERT_EQ(other.tryAcquire(env.launcherRoot() + "/launcher_pellamy.lock"), FileLock::Outcome::acquired);
  testsupport::runTask(appMain({}, host));
  ASSERT_NE(bootstrap(), nullptr);
  // The view exists by now but was never shown, so a request within this half second would mean
  // that building it is enough to trigger the fetch.
  EXPECT_FALSE(service.waitForRequests(1, 500ms)) << "asked before anything was drawn";

  bootstrap()->resize(560, 420);
  bootstrap()->show();
  ASSERT_TRUE(service.waitForRequests(1));
  EXPECT_EQ(service.requests()[0].target, "/api/launcher/endpoints?api-version=1.0");
  testsupport::runTask(vantrel::RemoteEndpoints::refresh());  // the fetch ends before the test does
}

TEST_F(AppMainTest, StartsInOrderAndShapesTheWindow) {
  const qint64 waitPid = testsupport::endedProcessId();
  testsupport::runTask(appMain({"--api=http://127.0.0.1:9/", QStringLiteral("--wait-pid=%1").arg(waitPid)}, host));

  const QStringList lines = logLines();
  ASSERT_FALSE(lines.isEmpty());
  // This build carries the development launch and endpoint keys, and says so by name only.
  EXPECT_TRUE(lines[0].endsWith("[INFO] 启动器启动 version=1.0.4+5 target=pellamy api=http://127.0.0.1:9, " +
                                AppConfig::builtInFallbackApiBaseUrl() +
                                " 更新包签名=不校验 开发构建(开发密钥: LAUNCHER_LAUNCH_KEY, LAUNCHER_ENDPOINT_KEY_X/Y)"))
      << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains(QLatin1String(buildsettings::kLaunchKey)));
  EXPECT_TRUE(QFile::exists(env.launcherRoot() + "/config.json"));

  ASSERT_NE(bootstrap(), nullptr);
  EXPECT_FALSE(bootstrap()->inputs().isSecondInstance);
  EXPECT_FALSE(bootstrap()->inputs().updateMode);
  EXPECT_EQ(bootstrap()->inputs().waitPid, waitPid);

  ASSERT_TRUE(testsupport::waitUntil([&] { return host.window.calls.contains("focus"); }, 5000ms));
  EXPECT_EQ(host.window.calls, QStringList({"ensureInitialized", "waitUntilReadyToShow", "show", "focus"}));
  const WindowOptions& options = *host.window.appliedOptions;
  EXPECT_TRUE(options.hideTitleBar);
  EXPECT_EQ(options.size, QSize(560, 420));
  EXPECT_TRUE(options.center);
  EXPECT_EQ(options.backgroundColor, QColor(0, 0, 0, 0));
  EXPECT_EQ(options.backgroundColor->alpha(), 0);
  EXPECT_FALSE(options.skipTaskbar);
  EXPECT_EQ(options.title, "Pellamy");
}

// Both starts write to the same log, so the keyed start must come first to be starts[0].
TEST_F(AppMainTest, TheStartLineSaysWhetherPackageOffersAreChecked) {
  TrustRoots keyed;
  keyed.packageKey = PackageKey{QString::fromLatin1(buildsettings::kEndpointKeyX),
                                QString::fromLatin1(buildsettings::kEndpointKeyY)};
  testsupport::runTask(appMain({}, host, keyed));
  testsupport::runTask(appMain({}, host, TrustRoots{}));

  // Other lines may stand between the two starts. The size is asserted before indexing.
  QStringList starts = logLines().filter(QStringLiteral("[INFO] 启动器启动 "));
  ASSERT_EQ(starts.size(), 2);
  // The "=" matters: "不校验" also contains "校验", but "=校验" does not occur in "=不校验", so the two
  // outcomes cannot be confused.
  EXPECT_TRUE(starts[0].contains(QStringLiteral(" 更新包签名=校验"))) << starts[0].toStdString();
  EXPECT_TRUE(starts[1].contains(QStringLiteral(" 更新包签名=不校验"))) << starts[1].toStdString();
}

TEST_F(AppMainTest, BrokenWindowServiceIsLoggedAndTheViewStillStarts) {
  host.window.failInitialize = true;
  testsupport::runTask(appMain({}, host));

  EXPECT_NE(bootstrap(), nullptr);
  // After the failed initialization none of the later steps (waitUntilReadyToShow, show, focus)
  // may be tried.
  EXPECT_EQ(host.window.calls, QStringList({"ensureInitialized"}));
  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith("[ERROR] 窗口初始化失败，使用系统默认窗口 | Exception: window plugin missing"))
      << lines[1].toStdString();
}

TEST_F(AppMainTest, SecondInstanceGetsTheBlockingMessageAndNoHandoff) {
  QDir().mkpath(env.launcherRoot());
  FileLock first;
  // appMain runs in this same process, so the test relies on two FileLock objects excluding each
  // other within one process.
  ASSERT_EQ(first.tryAcquire(env.launcherRoot() + "/launcher_pellamy.lock"), FileLock::Outcome::acquired);

  testsupport::runTask(appMain({"--update", "--wait-pid=55"}, host));

  ASSERT_NE(bootstrap(), nullptr);
  EXPECT_TRUE(bootstrap()->inputs().isSecondInstance);
  // The arguments ask for an update handoff, but the held lock wins: no handoff error is recorded
  // and the message is the one for a second instance.
  EXPECT_FALSE(bootstrap()->inputs().handoffError.has_value());
  EXPECT_EQ(bootstrap()->blockingMessage(), "Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。");
  EXPECT_TRUE(logLines().last().endsWith("[WARN] 已有启动器实例在运行，本次退出"));
}

TEST_F(AppMainTest, ErrorHandlersLogFrameworkAndDispatcherErrors) {
  // Covers two routes into one log: qCritical arrives through Qt's messages, the exception through
  // the dispatcher, whose reportError must return true. The logged text puts "Exception: " before
  // the message of the Failure.
  _installErrorHandlers();
  qCritical("paint failed");
  EXPECT_TRUE(engine::PlatformDispatcher::reportError(std::make_exception_ptr(Failure("事件处理失败"))));

  EXPECT_TRUE(logged("[ERROR] Qt 框架异常 | paint failed"));
  EXPECT_TRUE(logged("[ERROR] 引擎层未捕获异常 | Exception: 事件处理失败"));
}

}  // namespace
}  // namespace launcher
