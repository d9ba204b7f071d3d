// The built launcher as a new user meets it: real processes, offscreen, in an empty home.
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/app_config.h"
#include "app/platform/zstd_version.h"
#include "app/vantrel/production_endpoints.h"
#include "tests/support/endpoint_signing.h"
#include "tests/support/launcher_process.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;

using LauncherStartTest = testsupport::LauncherFixture;

TEST_F(LauncherStartTest, FirstStartWritesTheTemplateAndTheStartLine) {
  LauncherProcess launcher;
  launcher.start({"--api=http://127.0.0.1:9"});
  // The api list has the command-line address first and the built-in fallback after it, joined by
  // a comma and a space. The zstd text comes from the library in use, so a library update does not
  // break the test.
  const QString startLine = "[INFO] 启动器启动 version=1.0.4+5 target=pellamy api=http://127.0.0.1:9, " +
                            launcher::AppConfig::builtInFallbackApiBaseUrl() +
                            " 更新包签名=不校验 zstd=" + launcher::zstdVersionText() +
                            " 开发构建(开发密钥: LAUNCHER_LAUNCH_KEY, LAUNCHER_ENDPOINT_KEY_X/Y)";
  // config.json is opened once below without waiting, so the test relies on the template being
  // written by the time this line is in the log.
  ASSERT_TRUE(launcher.waitForLogLine(logFile(), startLine)) << launcher.standardError().toStdString();

  const QStringList lines = testsupport::readLines(logFile());
  ASSERT_FALSE(lines.isEmpty());
  // endsWith leaves room for what the log puts before the level.
  EXPECT_TRUE(lines[0].endsWith(startLine)) << "the start line comes first";

  QFile config(env.launcherRoot() + "/config.json");
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  const QByteArray text = config.readAll();
  // The raw bytes are compared, not parsed JSON, so key order, indentation and the missing newline
  // at the end all count. Only the text after the first example is left open.
  EXPECT_TRUE(text.startsWith("{\n  \"说明\": \"只在需要临时更换服务器地址时填 apiBaseUrl，例如 "));
  EXPECT_TRUE(text.endsWith("\",\n  \"apiBaseUrl\": \"\",\n  \"apiFallbackUrls\": []\n}"));
}

TEST_F(LauncherStartTest, ACachedSignedEndpointListPutsItsBaseUrlFirstForTheChecks) {
  const QString remote = QStringLiteral("https://api.remote-one.example");
  // The signature covers this exact text, so the payload travels as a string inside the document.
  // Parsing and writing it again could change the bytes and break the signature.
  const QString payload = QStringLiteral(R"({"version":7,"apiBaseUrls":["https://api.remote-one.example"]})");
  nlohmann::ordered_json document;
  document["payload"] = payload.toStdString();
  document["signature"] = testsupport::signEndpointPayload(payload).toStdString();
  nlohmann::ordered_json preferences;
  // The signed document is itself stored as a string, not as a nested object, so the payload ends
  // up escaped twice in the file.
  preferences["vantrel.signed_endpoints"] = document.dump();
  // The file must be in place before the launcher starts, since the test expects the cached list
  // in the start line.
  testsupport::writeFile(env.home() + "/.local/share/Quentara/Pellamy启动器/preferences.json",
                         QByteArray::fromStdString(preferences.dump()));

  LauncherProcess launcher;
  launcher.start({});
  const QString candidates = (QStringList{remote} + vantrel::ProductionEndpoints::baseUrls()).join(", ");
  ASSERT_TRUE(launcher.waitForLogLine(logFile(), "[INFO] 已应用远程域名列表 v7：" + candidates))
      << launcher.standardError().toStdString();
  EXPECT_TRUE(launcher.waitForLogLine(logFile(), "api=" + candidates));
  // The production primary stays active until it fails (nothing is unreachable yet); the
  // remote base URL comes next, before the built-in fallback.
  const auto requested = [&] {
    QStringList hosts;
    for (const QString& line : testsupport::readLines(logFile())) {
      // The 6 is the length of "→ GET " in UTF-16 units, in which the arrow counts as one; what
      // follows is parsed as the URL.
      const qsizetype at = line.indexOf("→ GET ");
      if (at >= 0) hosts << QUrl(line.mid(at + 6)).host();
    }
    return hosts;
  };
  // The first two requests are enough to show the order. The log is read again on each poll
  // because the launcher is still writing it.
  ASSERT_TRUE(testsupport::waitUntil([&] { return requested().size() >= 2; }, 20s)) << requested().join(", ").toStdString();
  const QStringList hosts = requested();
  EXPECT_EQ(hosts[0], QUrl(vantrel::ProductionEndpoints::baseUrls().first()).host());
  EXPECT_EQ(hosts[1], QStringLiteral("api.remote-one.example"));
}

TEST_F(LauncherStartTest, NonAsciiArgumentsArriveIntact) {
  LauncherProcess launcher;
  // The spaces around the address and the slash at its end must be gone in the log. The comma in
  // the expected text proves that nothing is left after 9090.
  launcher.start({"--api= http://收银台.example:9090/ "});
  EXPECT_TRUE(launcher.waitForLogLine(logFile(), "api=http://收银台.example:9090, "));
}

TEST_F(LauncherStartTest, SecondLauncherShowsTheMessageAndExitsWithOne) {
  LauncherProcess first;
  first.start({});
  // The second launcher starts only after this line; started together, either of them could be the
  // one refused.
  ASSERT_TRUE(first.waitForLogLine(logFile(), "启动器启动"));

  LauncherProcess second(LauncherProcess::Kind::driven);
  second.start({});
  ASSERT_TRUE(second.waitForLogLine(logFile(), "[WARN] 已有启动器实例在运行，本次退出"));
  // The driver repeats a command after "ok" when it succeeds, so equality here means the message
  // was found on the screen.
  EXPECT_EQ(second.command("find Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。"),
            "ok find Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。");
  EXPECT_EQ(second.command("click 退出"), "ok click 退出");
  EXPECT_EQ(second.waitForExit(10000ms), 1);

  // The first launcher is untouched and still holds the lock.
  EXPECT_FALSE(first.waitForExit(300ms).has_value());
}

TEST_F(LauncherStartTest, TwentyLaunchersStartedAtOnceLeaveExactlyOneRunning) {
  const QString message = QStringLiteral("Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。");
  std::vector<std::unique_ptr<LauncherProcess>> launchers;
  // All processes are prepared before the first one starts, which keeps the twenty starts close
  // together.
  for (int i = 0; i < 20; ++i) launchers.push_back(std::make_unique<LauncherProcess>(LauncherProcess::Kind::driven));
  for (auto& launcher : launchers) launcher->start({"--api=http://127.0.0.1:9"});

  const auto refusals = [&] { return logLines().filter("[WARN] 已有启动器实例在运行，本次退出").size(); };
  // One of twenty may stay, so 19 refusals are awaited. The comparison is >= so that a twentieth
  // refusal does not hang the wait; the exact count at the end catches it.
  ASSERT_TRUE(testsupport::waitUntil([&] { return refusals() >= 19; }, 90s)) << refusals();
  int running = 0;
  for (auto& launcher : launchers) {
    // A launcher without the message counts as running, so no survivor and two survivors both fail
    // the check below.
    if (launcher->command("find " + message) != "ok find " + message) {
      ++running;
      continue;
    }
    EXPECT_EQ(launcher->command("click 退出"), "ok click 退出");
    EXPECT_EQ(launcher->waitForExit(20s), 1);
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(refusals(), 19);
}

TEST_F(LauncherStartTest, ClosingTheWindowEndsWithZero) {
  LauncherProcess launcher(LauncherProcess::Kind::driven);
  launcher.start({});
  ASSERT_TRUE(launcher.waitForLogLine(logFile(), "启动器启动"));

  // A failing event handler is logged and the launcher carries on.
  EXPECT_EQ(launcher.command("throw-in-event"), "ok throw-in-event");
  EXPECT_TRUE(launcher.waitForLogLine(logFile(), "[ERROR] 引擎层未捕获异常 | 事件处理失败"));
  // The command is repeated until the driver answers ok, for at most ten seconds; only then is the
  // exit code worth waiting for.
  ASSERT_TRUE(testsupport::waitUntil([&] { return launcher.command("close-window") == "ok close-window"; }, 10000ms));
  EXPECT_EQ(launcher.waitForExit(10000ms), 0);
}

}  // namespace
