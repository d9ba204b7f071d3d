// The built launcher updating by delta against the reference service: a delta when the installed
// copy is the published base, the whole package when a shop changed it, and a whole version
// after a cut at any point of a delta update.

#include "tests/e2e/auto_launch_fixture.h"

#include "app/config/app_config.h"
#include "app/services/update_service.h"

namespace launcher {
namespace {

class DeltaUpdateE2eTest : public AutoLaunchE2eTest {
 protected:
  void SetUp() override {
    AutoLaunchE2eTest::SetUp();
    server->setRequestLog([this](const QString& line) { requests << line; });
  }

  // What the shop keeps in the client's folder, written before the first update.
  void writeShopData() {
    testsupport::writeFile(appFile("Data/sales.db"), "the day's sales");
    testsupport::writeFile(appFile("Tokens/login"), "the shop's token");
  }
  void expectShopDataKept() {
    EXPECT_EQ(testsupport::readAll(appFile("Data/sales.db")), "the day's sales");
    EXPECT_EQ(testsupport::readAll(appFile("Tokens/login")), "the shop's token");
  }

  // The client's files, as installing the package whole leaves them, the shop's data aside.
  void expectWholeVersion(const QString& version, const QMap<QString, QByteArray>& extraFiles = {}) {
    QMap<QString, QByteArray> files = snapshot(appFile({}));
    files.remove("Data/sales.db");
    files.remove("Tokens/login");
    QMap<QString, QByteArray> expected;
    const auto digest = [](const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); };
    expected.insert("pellamy.exe", digest(testsupport::readAll(kDemoApp)));
    expected.insert("version.txt", digest(version.toUtf8()));
    for (auto it = extraFiles.begin(); it != extraFiles.end(); ++it) expected.insert(it.key(), digest(it.value()));
    // Files the client writes once it runs.
    for (auto it = files.begin(); it != files.end();) {
      it = expected.contains(it.key()) ? std::next(it) : files.erase(it);
    }
    EXPECT_EQ(files, expected);
    EXPECT_EQ(testsupport::readAll(appFile("version.txt")), version.toUtf8());
    EXPECT_EQ(preference("pellamy_version"), version.toStdString());
  }

  // Starts the launcher, accepts the update and waits for the new version's countdown to end.
  void updateThroughTheScreen() {
    env.set("LAUNCHER_TEST_TIMINGS", "updateCountdown=300");
    LauncherProcess launcher(LauncherProcess::Kind::driven);
    launcher.start({});
    ASSERT_TRUE(click(launcher, "立即更新")) << launcher.standardError().toStdString();
    EXPECT_TRUE(shows(launcher, "更新已经装好了"));
    EXPECT_EQ(launcher.waitForExit(60s), 0);
    EXPECT_TRUE(clientRuns());
    testsupport::runTask(SystemTools::platform().killProcesses("pellamy.exe"));
  }

  int requestsFor(const QString& path) const {
    int count = 0;
    for (const QString& line : requests) count += line.contains(path) ? 1 : 0;
    return count;
  }
  updateserver::Release release(const QString& version) const {
    for (const updateserver::Release& r : updateserver::Manifest::load(releases()).releases) {
      if (r.versionKey() == version) return r;
    }
    return {};
  }

  QStringList requests;
};

TEST_F(DeltaUpdateE2eTest, ADeltaUpdatesTheShopAndAChangedCopyGetsTheWholePackage) {
  publishApp("1.0.0");
  installApp("1.0.0");
  writeShopData();
  publishApp("1.1.0");
  ASSERT_EQ(release("1.1.0").deltas.size(), 1);

  updateThroughTheScreen();
  expectWholeVersion("1.1.0");
  expectShopDataKept();
  EXPECT_EQ(requestsFor(release("1.1.0").deltas[0].path), 1);
  EXPECT_EQ(requestsFor(release("1.1.0").path), 0);
  EXPECT_TRUE(logged("增量生成新版本完成"));

  // Someone at the shop replaced the client's program by hand.
  testsupport::writeFile(appFile("pellamy.exe"), testsupport::readAll(kDemoApp) + "patched", true);
  publishApp("1.2.0");
  ASSERT_EQ(release("1.2.0").deltas.size(), 2);
  updateThroughTheScreen();
  expectWholeVersion("1.2.0");
  expectShopDataKept();
  EXPECT_TRUE(logged("已安装的文件和基础版本不一样（可能被改过）: pellamy.exe"));
  EXPECT_EQ(requestsFor(release("1.2.0").path), 1);
}

// Two releases whose delta takes a while to fetch (a new file) and to build (many kept files).
class CutDeltaUpdate : public DeltaUpdateE2eTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    DeltaUpdateE2eTest::SetUp();
    for (int i = 0; i < 600; ++i) kept.insert(QString("lib/part%1.bin").arg(i), testsupport::randomBytes(32 * 1024, 50 + i));
    publishApp("1.0.0", false, std::nullopt, 0, std::nullopt, kept);
    added = kept;
    added.insert("lib/new.bin", testsupport::randomBytes(12 * 1024 * 1024, 7));
    publishApp("1.1.0", false, std::nullopt, 0, std::nullopt, added);
    installApp("1.0.0");
    for (auto it = kept.begin(); it != kept.end(); ++it) testsupport::writeFile(appFile(it.key()), it.value());
    writeShopData();
  }

  QMap<QString, QByteArray> kept;
  QMap<QString, QByteArray> added;
};

TEST_P(CutDeltaUpdate, TheNextStartEndsWithAWholeVersion) {
  ASSERT_EQ(release("1.1.0").deltas.size(), 1);
  QProcess cut;
  cut.start(QStringLiteral(INSTALL_INTERRUPTER_BINARY), {"--delta", base, GetParam(), "0.4"});
  // The service answers from this process: wait with its events running.
  ASSERT_TRUE(testsupport::waitUntil([&] { return cut.state() == QProcess::NotRunning; }, 120000ms));
  ASSERT_EQ(cut.exitStatus(), QProcess::CrashExit) << cut.readAllStandardError().toStdString();
  if (QString(GetParam()) == "build") {
    EXPECT_TRUE(QFileInfo::exists(UpdateService::_stagingFolder())) << "cut while the tree was built";
  } else {
    const QFileInfoList parts = QDir(AppConfig::tempDir()).entryInfoList({"*.part"}, QDir::Files);
    ASSERT_EQ(parts.size(), 1) << "cut while the delta was fetched";
    EXPECT_LT(parts[0].size(), release("1.1.0").deltas[0].fileSize);
  }
  expectWholeVersion("1.0.0", kept);

  updateThroughTheScreen();
  expectWholeVersion("1.1.0", added);
  expectShopDataKept();
  EXPECT_FALSE(QFileInfo::exists(UpdateService::_stagingFolder()));
  EXPECT_EQ(requestsFor(release("1.1.0").path), 0) << "the delta was used after the cut";
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutDeltaUpdate, ::testing::Values("download", "build"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace launcher
