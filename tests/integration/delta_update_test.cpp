// The state holder updating by delta against the reference service on loopback: the delta is
// fetched instead of the package, and every doubt about it ends with the whole package installed
// and the shop's data where it was.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "app/config/app_config.h"
#include "app/platform/preference_store.h"
#include "app/state/launcher_notifier.h"
#include "tests/support/event_loop.h"
#include "tests/support/run_task.h"
#include "tests/support/live_service_fixture.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::runTask;

// Publishes two versions on the fixture's server, installs the older one with two data files
// beside it, and drives a real LauncherNotifier through check, download and install. The server's
// request log shows what was fetched, the recorded states show what a screen would have seen, and
// the files on disk show what was installed. The notifier is built on first use, so a test that
// spoils something does it before calling notifier() or update(). DeltaFallback reuses the fixture
// to hold a table of spoiled setups against one expected outcome.
class DeltaUpdateTest : public testsupport::LiveServiceFixture {
 public:
  void SetUp() override {
    // The base goes first because the server used below comes from it. 1.0.0 is both published and
    // installed, so the delta listed for 1.1.0 finds its base on disk.
    LiveServiceFixture::SetUp();
    server->setRequestLog([this](const QString& line) { requests << line; });
    publishApp("1.0.0");
    publishApp("1.1.0");
    installApp("1.0.0");
    testsupport::writeFile(AppConfig::appRoot() + "/Data/shop.db", "the shop's sales");
    testsupport::writeFile(AppConfig::appRoot() + "/Tokens/login", "the shop's token");
  }

  void TearDown() override {
    // Destroyed before the base tears down, so the notifier does not outlive what the fixture gave
    // it through notifierOptions().
    _notifier.reset();
    LiveServiceFixture::TearDown();
  }

  LauncherNotifier& notifier() {
    if (!_notifier) {
      _notifier = std::make_unique<LauncherNotifier>(notifierOptions());
      // Connected before initialized() runs, so states published during start-up are recorded too.
      QObject::connect(_notifier.get(), &LauncherNotifier::stateChanged,
                       [this](const LauncherState&, const LauncherState& now) { published.append(now); });
      runTask(_notifier->initialized());
    }
    return *_notifier;
  }

  // A failed ASSERT leaves only update(), so the caller's own expectations still run and may
  // report follow-on failures.
  void update() {
    runTask(notifier().checkUpdate());
    ASSERT_TRUE(notifier().state().availableUpdate().has_value());
    runTask(notifier().downloadAndInstall(), 60s);
  }

  // Loads the manifest anew on each call, so it reflects what is published now. An unknown version
  // gives a default Release instead of a failure.
  updateserver::Release release(const QString& version) const {
    for (const updateserver::Release& r : updateserver::Manifest::load(releases()).releases) {
      if (r.versionKey() == version) return r;
    }
    return {};
  }
  QString deltaFile() const { return releases() + "/" + release("1.1.0").deltas.value(0).path; }

  // Counts log lines that contain the path anywhere. Delta and package are told apart only while
  // the package's path is not part of the delta's: otherwise one delta request would also count as
  // a package request, and the expected 0 would become 1.
  int requestsFor(const QString& path) const {
    int count = 0;
    for (const QString& line : requests) count += line.contains(path) ? 1 : 0;
    return count;
  }

  // The new version installed whole, the shop's data untouched.
  void expectUpdatedWithShopDataKept() {
    EXPECT_EQ(notifier().state().stage(), UpdateStage::ready);
    EXPECT_EQ(notifier().state().installedAppVersion(), "1.1.0");
    EXPECT_EQ(testsupport::readAll(AppConfig::appRoot() + "/version.txt"), "1.1.0");
    // Compared byte for byte, so a program rebuilt wrongly or still carrying a hand-made change
    // fails here. The executable bit needs its own check because equal contents say nothing about
    // permissions.
    EXPECT_EQ(testsupport::readAll(AppConfig::appExecutable()), testsupport::readAll(DEMO_APP_BINARY));
    EXPECT_TRUE(QFileInfo(AppConfig::appExecutable()).isExecutable());
    EXPECT_EQ(testsupport::readAll(AppConfig::appRoot() + "/Data/shop.db"), "the shop's sales");
    EXPECT_EQ(testsupport::readAll(AppConfig::appRoot() + "/Tokens/login"), "the shop's token");
    EXPECT_FALSE(QFileInfo::exists(UpdateService::_stagingFolder()));
  }

  QStringList requests;
  QList<LauncherState> published;
  using LiveServiceFixture::tools;

 private:
  std::unique_ptr<LauncherNotifier> _notifier;
};

TEST_F(DeltaUpdateTest, TheDeltaIsFetchedInsteadOfThePackage) {
  // Fatal, because deltas[0] is indexed below.
  ASSERT_EQ(release("1.1.0").deltas.size(), 1);
  update();
  expectUpdatedWithShopDataKept();
  EXPECT_EQ(requestsFor(release("1.1.0").deltas[0].path), 1);
  EXPECT_EQ(requestsFor(release("1.1.0").path), 0);
  EXPECT_TRUE(logged("增量生成新版本完成"));

  // The screen's size text says which download it is.
  bool sawDelta = false;
  for (const LauncherState& state : published) {
    const DownloadProgress& progress = state.downloadProgress();
    if (progress.status == DownloadStatus::downloading && progress.delta) {
      sawDelta = true;
      EXPECT_TRUE(progress.sizeText().endsWith("（增量）")) << progress.sizeText().toStdString();
      EXPECT_EQ(progress.totalBytes, release("1.1.0").deltas[0].fileSize);
    }
  }
  // Without this the loop would also pass when no delta state was published at all.
  EXPECT_TRUE(sawDelta);
}

TEST_F(DeltaUpdateTest, ACancelledDeltaIsNotTakenForADoubt) {
  runTask(notifier().checkUpdate());
  bool cancelled = false;
  QObject::connect(&notifier(), &LauncherNotifier::stateChanged, [&](const LauncherState&, const LauncherState& now) {
    if (!cancelled && now.downloadProgress().delta) {
      // Set before cancelDownload(), because a state published from inside that call would
      // re-enter this lambda and cancel again.
      cancelled = true;
      notifier().cancelDownload();
    }
  });
  runTask(notifier().downloadAndInstall(), 60s);
  EXPECT_TRUE(cancelled);
  // A cancel leads back to ready with the old version and an idle download, not to a failed state.
  EXPECT_EQ(notifier().state().stage(), UpdateStage::ready);
  EXPECT_EQ(notifier().state().downloadProgress().status, DownloadStatus::idle);
  EXPECT_EQ(notifier().state().installedAppVersion(), "1.0.0");
  EXPECT_EQ(testsupport::readAll(AppConfig::appRoot() + "/version.txt"), "1.0.0");
  EXPECT_EQ(requestsFor(release("1.1.0").path), 0) << "a cancel is no reason to fetch the package";
  EXPECT_FALSE(logged("增量更新用不上"));
  EXPECT_FALSE(QFileInfo::exists(UpdateService::_stagingFolder()));
}

// spoil runs after SetUp() and before the notifier exists. reason is a piece of log text that must
// turn up, so a row cannot pass because a different doubt caused the fallback.
struct FallbackRow {
  const char* name;
  std::function<void(DeltaUpdateTest&)> spoil;
  const char* reason;
};
void PrintTo(const FallbackRow& row, std::ostream* out) { *out << row.name; }

class DeltaFallback : public DeltaUpdateTest, public ::testing::WithParamInterface<FallbackRow> {};

TEST_P(DeltaFallback, EndsWithTheWholePackageInstalled) {
  GetParam().spoil(*this);
  update();
  expectUpdatedWithShopDataKept();
  EXPECT_EQ(requestsFor(release("1.1.0").path), 1);
  EXPECT_TRUE(logged("增量更新用不上，改为下载完整安装包")) << "no fallback logged";
  EXPECT_TRUE(logged(GetParam().reason)) << GetParam().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Doubts, DeltaFallback,
    ::testing::Values(
        FallbackRow{"a shop changed an installed file",
                    [](DeltaUpdateTest&) {
                      // Appending changes the program but not version.txt, so the version still
                      // matches the delta's base while the contents do not. The QFile closes as
                      // the lambda ends, which flushes the bytes before update() starts.
                      QFile program(AppConfig::appExecutable());
                      ASSERT_TRUE(program.open(QIODevice::Append));
                      program.write("patched by hand");
                    },
                    "已安装的文件和基础版本不一样（可能被改过）: pellamy.exe"},
        FallbackRow{"the service refuses the delta", [](DeltaUpdateTest& t) { QFile::remove(t.deltaFile()); }, "404"},
        FallbackRow{"the delta is not the one announced",
                    [](DeltaUpdateTest& t) {
                      // The size is read before the file is overwritten. The random bytes have the
                      // same length, so only the contents differ from what was announced.
                      const qint64 size = QFileInfo(t.deltaFile()).size();
                      testsupport::writeFile(t.deltaFile(), testsupport::randomBytes(size, 3));
                    },
                    "文件校验失败"},
        FallbackRow{"no room for the new tree beside the installed one",
                    [](DeltaUpdateTest& t) {
                      const QString appParent = QFileInfo(AppConfig::appRoot()).absolutePath();
                      // appParent is captured by value because this lambda stays in tools after
                      // the row's function has returned. Only the app folder's parent reports 1000
                      // bytes; other folders report 1 << 40, which is 1 TiB.
                      t.tools.freeSpace = [appParent](const QString& folder) -> std::optional<qint64> {
                        return QFileInfo(folder).absoluteFilePath() == appParent ? 1000 : qint64{1} << 40;
                      };
                    },
                    "空间不够"}),
    [](const ::testing::TestParamInfo<FallbackRow>& info) {
      std::string name = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in parameter names. The cast is
      // needed because std::isalnum is undefined for negative char values.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(DeltaUpdateTest, AnInstallationOfAnotherVersionIsOfferedNoDelta) {
  // Replaces the 1.0.0 from SetUp() before the notifier first looks, so the update is still
  // offered but the delta from 1.0.0 has no matching base.
  installApp("0.9.0");
  runTask(notifier().checkUpdate());
  ASSERT_TRUE(notifier().state().availableUpdate().has_value());
  EXPECT_FALSE(notifier().state().availableUpdate()->delta.has_value());
}

}  // namespace
}  // namespace launcher
