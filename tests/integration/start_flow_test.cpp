// Every branch of a start, driven through the start flow against a view that only writes down
// what it is shown and answers from a script: the real state holder and services, the
// reference update service on loopback, real packages, installs and launches of the stand-in
// client. No widgets.
#include "app/flow/start_flow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTest>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/http/qt_http_transport.h"
#include "app/platform/preference_store.h"
#include "app/services/version_cache_service.h"
#include "app/state/launcher_notifier.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "tests/support/app_packages.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/forwarding_tools.h"
#include "tests/support/live_service_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_view.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"
#include "tests/support/stored_reports.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::runTask;

class StartFlowTest;

// The version requests' own transport, counting the connections it is asked to open ahead.
class CountingTransport : public HttpTransport {
 public:
  explicit CountingTransport(int& preconnects) : _preconnects(preconnects) {}
  QCoro::Task<HttpExchange> fetch(const HttpRequest& request) override { return _inner.fetch(request); }
  void preconnect(const QUrl& url) override {
    ++_preconnects;
    _inner.preconnect(url);
  }

 private:
  int& _preconnects;
  QtHttpTransport _inner;
};

struct FlowCase {
  const char* name;
  // What the shop computer and the update service look like before the start.
  std::function<void(StartFlowTest&)> arrange = {};
  bool updateMode = false;
  std::vector<QString> answers = {};
  // In this order among everything the view was shown (others may come between).
  QStringList expected = {};
  int exitCode = 0;
  // The client's version left running, or none when nothing may run.
  std::optional<QString> running = std::nullopt;
  std::function<void(StartFlowTest&)> check = {};
  friend void PrintTo(const FlowCase& c, std::ostream* out) { *out << c.name; }
};

class StartFlowTest : public testsupport::LiveServiceFixture, public ::testing::WithParamInterface<FlowCase> {
 public:
  void TearDown() override {
    runTask(SystemTools::platform().killProcesses(QStringLiteral("pellamy.exe")));
    if (view && !view->exitCode) {
      // A run still waiting somewhere would wake into freed objects: keep them for the process.
      (void)flow.release();
      (void)view.release();
      (void)notifier.release();
    }
    flow.reset();
    view.reset();
    notifier.reset();
    LiveServiceFixture::TearDown();
  }

  void setEnv(const char* name, const char* value) { env.set(name, value); }

  // The published packages stay where they are, but no longer match their checksums.
  void corruptPackages() {
    QDirIterator it(releases(), {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QByteArray bytes = testsupport::readAll(path);
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
      testsupport::writeFile(path, bytes);
    }
  }

  bool clientRuns() { return runTask(SystemTools::platform().isProcessRunning(QStringLiteral("pellamy.exe"))); }
  QString installedFiles() const { return QString::fromUtf8(testsupport::readAll(AppConfig::appRoot() + "/version.txt")); }
  QList<updateserver::StartupReports::Entry> reports() const {
    return testsupport::storedReports(releases(), server.get());
  }

  // Runs one start to its end, as the launcher would after its first frame.
  void run(bool updateMode, std::vector<QString> answers) {
    LauncherNotifier::Options options = notifierOptions();
    options.transport = std::make_unique<CountingTransport>(preconnects);
    notifier = std::make_unique<LauncherNotifier>(std::move(options));
    view = std::make_unique<testsupport::RecordingView>(*notifier);
    view->answers.assign(answers.begin(), answers.end());
    if (breakFirstPaint) view->paintFailure = std::make_exception_ptr(Failure(QStringLiteral("界面画不出来")));
    view->onStatus = [this](const QString& status) {
      if (onStatus) onStatus(status);
    };
    AppEnvironment environment;
    environment.window = &window;
    environment.timings = timings;
    flow = std::make_unique<StartFlow>(*notifier, environment, *view, updateMode);
    view->flow = flow.get();
    preconnectsBeforeStart = preconnects;
    flow->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->exitCode.has_value(); }, 90000))
        << view->events.join('\n').toStdString();
  }

  testsupport::FakeWindowControl window;
  std::function<void(const QString&)> onStatus;
  bool breakFirstPaint = false;
  int preconnects = 0;
  int preconnectsBeforeStart = 0;
  std::unique_ptr<LauncherNotifier> notifier;
  std::unique_ptr<testsupport::RecordingView> view;
  std::unique_ptr<StartFlow> flow;
};

bool inOrder(const QStringList& expected, const QStringList& events) {
  qsizetype at = 0;
  for (const QString& event : events) {
    if (at < expected.size() && event == expected[at]) ++at;
  }
  return at == expected.size();
}

TEST_P(StartFlowTest, RunsTheBranchToItsEnd) {
  const FlowCase& c = GetParam();
  if (c.arrange) c.arrange(*this);
  run(c.updateMode, c.answers);
  if (HasFatalFailure()) return;
  const std::string events = view->events.join('\n').toStdString();
  EXPECT_TRUE(inOrder(c.expected, view->events)) << "expected in order:\n"
                                                 << c.expected.join('\n').toStdString() << "\n\nshown:\n"
                                                 << events;
  EXPECT_EQ(view->exitCode, c.exitCode) << events;
  // Not while the first frame is built (the flow starts after it), and once however it went on.
  EXPECT_EQ(preconnectsBeforeStart, 0);
  EXPECT_EQ(preconnects, 1);
  if (c.running) {
    EXPECT_TRUE(clientRuns()) << events;
    EXPECT_EQ(installedFiles(), *c.running);
  } else {
    EXPECT_FALSE(clientRuns()) << events;
  }
  if (c.check) c.check(*this);
}

const QString kLaunching = QStringLiteral("status 正在启动Pellamy");

// Makes every installed version crash at once, with the given exit code.
QMap<QString, QByteArray> crashing() { return {{QStringLiteral("demo-app.json"), QByteArray(R"({"crashCode": 3})")}}; }

const FlowCase kCases[] = {
    {.name = "FirstInstallation",
     .arrange = [](StartFlowTest& t) { t.publishApp("1.0.0"); },
     .expected = {"status 正在检查启动器更新", "status 正在获取最新版本", "status 正在下载 1.0.0", kLaunching, "exit 0"},
     .running = "1.0.0",
     .check =
         [](StartFlowTest& t) {
           ASSERT_EQ(t.reports().size(), 1);
           EXPECT_EQ(t.reports()[0].report["succeeded"], true);
         }},
    {.name = "OptionalOfferTaken",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.1.0");
         },
     .answers = {"update"},
     .expected = {"status 正在检查Pellamy更新", "offer 1.1.0", "offer 1.1.0 working", "offer 1.1.0", kLaunching, "exit 0"},
     .running = "1.1.0",
     .check = [](StartFlowTest& t) { EXPECT_EQ(t.window.size, StartFlow::kNormalSize) << "back to the small window"; }},
    {.name = "OptionalOfferLater",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.1.0");
         },
     .answers = {"later"},
     .expected = {"offer 1.1.0", kLaunching, "exit 0"},
     .running = "1.0.0"},
    {.name = "ForcedOfferDeclined",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("2.0.0", {.force = true});
         },
     .answers = {"later"},
     .expected = {"offer 2.0.0", "exit 0"},
     .check = [](StartFlowTest& t) { EXPECT_TRUE(t.reports().isEmpty()); }},
    {.name = "ForcedOfferTaken",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("2.0.0", {.force = true});
         },
     .answers = {"update"},
     .expected = {"offer 2.0.0", "offer 2.0.0 working", kLaunching, "exit 0"},
     .running = "2.0.0"},
    {.name = "OfflineStartsTheInstalledVersionWhenAsked",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.server.reset();
         },
     .answers = {"skip"},
     .expected = {"status 正在检查Pellamy更新", "error 连不上更新服务器 [重试|用当前版本继续|退出]", kLaunching, "exit 0"},
     .running = "1.0.0"},
    {.name = "OfflineBelowAFreshMinimumOnlyAllowsAnEmergencyStart",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           VersionCacheService(PreferenceStore::shared(), t.clock).saveVersionInfo("2.0.0", true, "2.0.0");
           t.server.reset();
         },
     .answers = {"emergencyLaunch"},
     .expected = {"error 建议更新后再使用 [先开门做生意|重试|退出]", kLaunching, "exit 0"},
     .running = "1.0.0",
     .check = [](StartFlowTest& t) { EXPECT_TRUE(t.notifier->state().emergencyLaunchAllowed()); }},
    {.name = "OfflineBelowAStaleMinimumIsNotBlocked",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           VersionCacheService(PreferenceStore::shared(), t.clock).saveVersionInfo("2.0.0", true, "2.0.0");
           t.clock.advanceMs(25LL * 3600 * 1000);
           t.server.reset();
         },
     .answers = {"skip"},
     .expected = {"error 连不上更新服务器 [重试|用当前版本继续|退出]", kLaunching, "exit 0"},
     .running = "1.0.0"},
    {.name = "HandoffInstallsWithoutAskingAndStartsTheNewVersion",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.1.0");
         },
     .updateMode = true,
     .expected = {"status 正在检查Pellamy更新", "status 正在下载 1.1.0", kLaunching, "exit 0"},
     .running = "1.1.0",
     .check =
         [](StartFlowTest& t) {
           EXPECT_FALSE(t.view->events.contains("status 正在检查启动器更新")) << "no self-update in a handoff";
           EXPECT_FALSE(t.view->events.contains("offer 1.1.0"));
         }},
    {.name = "HandoffWithNothingOfferedStartsTheInstalledVersionAgain",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.0.0");
         },
     .updateMode = true,
     .expected = {"status 正在检查Pellamy更新", kLaunching, "exit 0"},
     .running = "1.0.0"},
    // The advice says the installed version still works, so the answer that starts it is there.
    {.name = "AFailedHandoffCanGoOnWithTheInstalledVersion",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.1.0");
           t.corruptPackages();
         },
     .updateMode = true,
     .answers = {"skip"},
     .expected = {"status 正在下载 1.1.0", "error 更新没装成功 [重试|用当前版本继续|退出]", kLaunching, "exit 0"},
     .running = "1.0.0"},
    {.name = "AClientAlreadyRunningIsEndedAndStartedAgainWhenAsked",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.0.0");
           t.setEnv("PELLAMY_DEMO_ON_BAD_TOKEN", "stay");
           QProcess::startDetached(AppConfig::appExecutable(), {});
           ASSERT_TRUE(QTest::qWaitFor([&] { return t.clientRuns(); }, 10000));
         },
     .answers = {"forceRestart"},
     .expected = {"error Pellamy已经在运行了 [结束并重新打开|退出]", "status 正在结束残留的Pellamy进程", "exit 0"},
     .running = "1.0.0"},
    {.name = "AClientThatCrashesAtStartCanBeRetriedOrLeft",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.0.0");
           testsupport::writeFile(AppConfig::appRoot() + "/demo-app.json", R"({"crashCode": 3})");
         },
     .answers = {"retry", "exit"},
     .expected = {kLaunching, "error Pellamy没能启动起来 [重试|退出]", kLaunching,
                  "error Pellamy没能启动起来 [重试|退出]", "exit 1"},
     .exitCode = 1,
     .check =
         [](StartFlowTest& t) {
           ASSERT_EQ(t.reports().size(), 1) << "one failure report a run";
           EXPECT_EQ(t.reports()[0].report["stage"], "launch");
         }},
    {.name = "ANewVersionThatCrashesOffersTheWayBack",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.1.0", {.extraFiles = crashing()});
         },
     .answers = {"update", "rollBack"},
     .expected = {"offer 1.1.0 working", kLaunching, "error Pellamy没能启动起来 [重试|回到上一个版本|退出]",
                  "status 正在回到上一个版本", kLaunching, "exit 0"},
     .running = "1.0.0"},
    {.name = "AStartThatBreaksShowsTheCrashScreenAndARetryStartsOver",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.0.0");
           t.breakFirstPaint = true;
         },
     .answers = {"retry"},
     .expected = {"error 启动过程出了点问题 [重试|用当前版本继续|退出]", "status 正在检查启动器更新",
                  "status 正在检查Pellamy更新", kLaunching, "exit 0"},
     .running = "1.0.0"},
    {.name = "ABreakBeforeAnythingIsInstalledOffersNoSkip",
     .arrange =
         [](StartFlowTest& t) {
           t.publishApp("1.0.0");
           t.breakFirstPaint = true;
         },
     .expected = {"error 启动过程出了点问题 [重试|退出]", "exit 1"},
     .exitCode = 1},
    // A shop that went back from a version and then lost the client must still get it back.
    {.name = "AWithheldVersionIsStillAFirstInstallation",
     .arrange =
         [](StartFlowTest& t) {
           ASSERT_TRUE(PreferenceStore::shared().setString(QStringLiteral("pellamy_withheld_version"), "1.0.0"));
           t.publishApp("1.0.0");
         },
     .expected = {"status 正在获取最新版本", "status 正在下载 1.0.0", kLaunching, "exit 0"},
     .running = "1.0.0"},
    // "稍后更新" clicked right after "立即更新": the old client never starts under the installation.
    {.name = "LaterAfterUpdateChangesNothing",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.1.0");
         },
     .answers = {"update+later"},
     .expected = {"offer 1.1.0 working", "offer 1.1.0", kLaunching, "exit 0"},
     .running = "1.1.0",
     .check =
         [](StartFlowTest& t) {
           const QStringList& events = t.view->events;
           EXPECT_GT(events.indexOf(kLaunching), events.lastIndexOf("offer 1.1.0 working"));
           ASSERT_EQ(t.reports().size(), 1);
           EXPECT_EQ(t.reports()[0].report["appVersion"], "1.1.0");
         }},
    {.name = "AFailedInstallationIsReportedAsTheInstallation",
     .arrange =
         [](StartFlowTest& t) {
           t.publishApp("1.0.0");
           // Where the client's folder belongs, a file: the download works, the unpacking cannot.
           QDir().mkpath(QFileInfo(AppConfig::appRoot()).absolutePath());
           testsupport::writeFile(AppConfig::appRoot(), "not a folder");
         },
     .expected = {"status 正在下载 1.0.0", "error 首次安装失败 [重试|退出]", "exit 1"},
     .exitCode = 1,
     .check =
         [](StartFlowTest& t) {
           ASSERT_EQ(t.reports().size(), 1);
           EXPECT_EQ(t.reports()[0].report["stage"], "install");
         }},
    {.name = "ADownloadThatFailsIsReportedAsTheDownload",
     .arrange =
         [](StartFlowTest& t) {
           t.publishApp("1.0.0");
           t.corruptPackages();
         },
     .expected = {"error 首次安装失败 [重试|退出]", "exit 1"},
     .exitCode = 1,
     .check =
         [](StartFlowTest& t) {
           ASSERT_EQ(t.reports().size(), 1);
           EXPECT_EQ(t.reports()[0].report["stage"], "download");
         }},
    // "重试 会重新走一遍下载安装": so it does.
    {.name = "NotInstalledRetryRunsTheInstallation",
     .arrange =
         [](StartFlowTest& t) {
           t.installApp("1.0.0");
           t.publishApp("1.0.0");
           bool removed = false;
           t.onStatus = [removed](const QString& status) mutable {
             if (status != "正在启动Pellamy" || removed) return;
             removed = true;  // gone between the check and the launch, as security software does
             QFile::remove(AppConfig::appExecutable());
           };
         },
     .answers = {"retry"},
     .expected = {"error Pellamy还没有安装完成 [重试|退出]", "status 正在获取最新版本", "status 正在下载 1.0.0",
                  kLaunching, "exit 0"},
     .running = "1.0.0"},
    // A retry checks again; a failed check is shown as such, not the earlier attempt's offer.
    {.name = "AFirstInstallationRetryStartsFromAFreshCheck",
     .arrange =
         [](StartFlowTest& t) {
           t.publishApp("1.0.0");
           t.corruptPackages();
           int checks = 0;
           t.onStatus = [&t, checks](const QString& status) mutable {
             if (status == "正在获取最新版本" && ++checks == 2) t.server.reset();
           };
         },
     .answers = {"retry", "exit"},
     .expected = {"error 首次安装失败 [重试|退出]", "status 正在获取最新版本", "error 首次安装失败 [重试|退出]", "exit 1"},
     .exitCode = 1,
     .check =
         [](StartFlowTest& t) {
           ASSERT_EQ(t.view->errors.size(), 2);
           EXPECT_TRUE(t.view->errors[1].message.startsWith("这台电脑还没装过Pellamy，必须联网下载安装包"))
               << t.view->errors[1].message.toStdString();
         }},
};

INSTANTIATE_TEST_SUITE_P(Branches, StartFlowTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
