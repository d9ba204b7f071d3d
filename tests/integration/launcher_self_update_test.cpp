// The launcher's self-update against the reference update service in process: check, download,
// unpack and hand-over, with the hand-over's process start recorded instead of run.

#include "app/services/launcher_self_update_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "app/platform/zip_writer.h"
#include "app/config/preference_keys.h"
#include "app/services/apply_script.h"
#include "app/services/update_api_client.h"
#include "app/services/update_http_client.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/update_server.h"
#include "tests/support/process_state.h"

namespace launcher {
namespace {

using testsupport::readAll;

using testsupport::runTask;

// Notes every start; fails them all when told to.
class RecordingRunner : public ProcessRunner {
 public:
  struct Start {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QMap<QString, QString> environment;
  };

  qint64 startDetached(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory, const QMap<QString, QString>& environment) override {
    // Noted before the possible throw, so a start that fails is still counted.
    starts.push_back({program, arguments, workingDirectory, environment});
    if (failWith) throw ProcessFailure(*failWith);
    return 4242;
  }

  std::vector<Start> starts;
  std::optional<QString> failWith;
};

// Fixture for the self-update, from the check to the hand-over. A package published into the
// releases folder is served by an in-process server, found and downloaded by the real service, and
// ends as an entry in the recording runner, so nothing is really started. Tests then compare the
// recorded command, the staging folder, the stored preferences and the requests the server saw.
class LauncherSelfUpdate : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // The mirrors are state of the whole process, so they are reset before and after each test to
    // keep one test from changing the next.
    testsupport::ProcessState::resetDownloadMirrors();
    server.setRequestLog([this](const QString& line) { requests << line; });
    // Port 0 lets the system choose a free port, so the address can only be read and configured
    // after this line.
    server.listenOn(QHostAddress::LocalHost, 0);
    vantrel::ApiEndpoints::configure({server.localUrl()});
    // A fixed number that must turn up again in the apply script's expected input.
    identity.processId = 999'999;
    identity.installDir = env.root() + "/install";
    identity.programPath = identity.installDir + "/" + apply_script::kLauncherProgramName;
  }
  void TearDown() override {
    vantrel::ApiEndpoints::configure({});
    testsupport::ProcessState::resetDownloadMirrors();
    LauncherFixture::TearDown();
  }

  void publishLauncher(const QString& version, const QString& build, const QString& packagePath) {
    updateserver::PublishOptions options;
    options.root = releases;
    options.targetApp = "launcher";
    options.version = version;
    options.buildNumber = build;
    options.packagePath = packagePath;
    updateserver::publish(options);
  }

  // A launcher folder as a ZIP: the program and a data file.
  QString launcherZip(const QString& name) {
    const QString path = env.root() + "/" + name;
    ZipWriter zip(path);
    zip.addBytes(apply_script::kLauncherProgramName, "new launcher");
    zip.addBytes("data/app.so", "new module");
    zip.close();
    return path;
  }

  QString installer(const QString& name) {
    const QString path = env.root() + "/" + name;
    QFile file(path);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
    // stand in a function that returns one.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("MZ installer");
    return path;
  }

  LauncherSelfUpdateService service() {
    return LauncherSelfUpdateService(updates, store, runner, identity, Timings{});
  }

  QStringList packageRequests() const { return requests.filter(" /packages/"); }
  // Opens the file with a new store, so the answer is what was written to disk and not what the
  // service's store holds in memory.
  std::optional<QString> pending() {
    return PreferenceStore(storePath).getString(preference_keys::kSelfUpdatePending.text());
  }

  // The order of these members matters, since several are built from earlier ones: server from
  // releases, api from http, updates from api, store from storePath. The paths use env, which
  // belongs to the base class and is therefore ready.
  QString releases = env.root() + "/releases";
  QString staging = AppConfig::tempDir() + "/launcher_update_pellamy";
  QString storePath = env.root() + "/support/preferences.json";
  updateserver::UpdateServer server{releases};
  QStringList requests;
  std::unique_ptr<HttpClient> http = createUpdateHttpClient();
  UpdateApiClient api{*http, PackageSignature(std::nullopt)};
  UpdateService updates{api};
  PreferenceStore store{storePath};
  RecordingRunner runner;
  LauncherIdentity identity;
};

TEST_F(LauncherSelfUpdate, AZipIsUnpackedToStagingAndHandedToTheApplyScript) {
  publishLauncher("1.0.5", "6", launcherZip("launcher-1.0.5.zip"));
  // Left by an earlier attempt; it must not travel with the new files.
  QDir().mkpath(staging);
  // Must be gone afterwards, which shows that staging is emptied before unpacking and not merely
  // written over.
  QFile stale(staging + "/stale.txt");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  std::vector<DownloadProgress> progress;

  auto self = service();
  EXPECT_TRUE(
      runTask(self.applyIfAvailable([&](const DownloadProgress& p) { progress.push_back(p); })));

  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(readAll(staging + "/" + apply_script::kLauncherProgramName), "new launcher");
  EXPECT_EQ(readAll(staging + "/data/app.so"), "new module");
  EXPECT_FALSE(QFile::exists(staging + "/stale.txt"));
  EXPECT_EQ(pending(), "1.0.5+6");

  // The script's paths are compared in absolute form, so the expected ones are made absolute as
  // well.
  const QString script =
      QFileInfo(AppConfig::tempDir() + "/" + apply_script::fileName()).absoluteFilePath();
  apply_script::Input expected;
  expected.processId = 999'999;
  expected.staging = QFileInfo(staging).absoluteFilePath();
  expected.install = identity.installDir;
  expected.newProgram = identity.programPath;
  expected.currentProgram = identity.programPath;
  // Compares the complete script with the one generated from the expected input, so a wrong
  // process number, folder or program shows up here.
  EXPECT_EQ(QString::fromUtf8(readAll(script)), apply_script::text(expected));

  ASSERT_EQ(runner.starts.size(), 1u);
  const apply_script::Command command = apply_script::command(script, expected);
  EXPECT_EQ(runner.starts[0].program, command.program);
  EXPECT_EQ(runner.starts[0].arguments, command.arguments);
  EXPECT_EQ(runner.starts[0].environment, command.environment);
}

TEST_F(LauncherSelfUpdate, AnInstallerNamedInCapitalsIsStartedSilently) {
  // The capitals check that the installer is recognised whatever the case of its extension.
  publishLauncher("1.0.5", "6", installer("Setup.EXE"));

  auto self = service();
  EXPECT_TRUE(runTask(self.applyIfAvailable({})));

  ASSERT_EQ(runner.starts.size(), 1u);
  const QFileInfo started(runner.starts[0].program);
  EXPECT_EQ(started.fileName(), "Setup.EXE");
  EXPECT_EQ(readAll(started.filePath()), "MZ installer");
  EXPECT_EQ(runner.starts[0].arguments,
            QStringList({"/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"}));
  // A newly written file is not executable on Unix-like systems, so the service has to set this
  // bit before the start.
  EXPECT_TRUE(started.permissions() & QFileDevice::ExeOwner);
  EXPECT_EQ(pending(), "1.0.5+6");
  // An installer is run as it is, so no staging folder is made.
  EXPECT_FALSE(QFileInfo::exists(staging));
}

// A hand-over that cannot start is not counted as a version that failed to take.
struct StartFailure {
  const char* name;
  bool installerPackage;
  const char* logEntry;
  friend void PrintTo(const StartFailure& row, std::ostream* out) { *out << row.name; }
};

class LauncherSelfUpdateStartFailure : public LauncherSelfUpdate,
                                       public ::testing::WithParamInterface<StartFailure> {};

TEST_P(LauncherSelfUpdateStartFailure, ForgetsThePendingVersionLogsAndRaises) {
  const StartFailure& row = GetParam();
  publishLauncher("1.0.5", "6",
                  row.installerPackage ? installer("setup.exe") : launcherZip("l.zip"));
  // Only the start fails; check and download go through as usual, so the failure comes at the last
  // step.
  runner.failWith = "无法启动 x: 找不到文件";

  auto self = service();
  try {
    runTask(self.applyIfAvailable({}));
    // Reached only when nothing was thrown. FAIL records the failure and returns, so the handler
    // below cannot mistake it for the expected exception.
    FAIL() << "the hand-over did not fail";
  } catch (const ProcessFailure& failure) {
    EXPECT_EQ(failure.message(), "无法启动 x: 找不到文件");
  }

  // One attempt and no retry.
  EXPECT_EQ(runner.starts.size(), 1u);
  // A pending version left behind would later look like an update that had been handed over and
  // did not take.
  EXPECT_FALSE(pending().has_value());
  const QStringList errors = logLines().filter("[ERROR]");
  ASSERT_EQ(errors.size(), 1) << logLines().join('\n').toStdString();
  // Only the end of the line is compared, because the start of the entry is not fixed by the test.
  EXPECT_TRUE(errors[0].endsWith(QString(row.logEntry) + " | Exception: 无法启动 x: 找不到文件"))
      << errors[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherSelfUpdateStartFailure,
    ::testing::Values(StartFailure{"Installer", true, "[ERROR] 启动器安装包拉起失败"},
                      StartFailure{"ApplyScript", false, "[ERROR] 启动器更新脚本拉起失败"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the pending record a hand-over that never takes would repeat at every start, and the
// launcher would end each time instead of starting the application.
TEST_F(LauncherSelfUpdate, NoHandOverWhenThePendingRecordCannotBeSaved) {
  publishLauncher("1.0.5", "6", launcherZip("launcher-1.0.5.zip"));
  // A plain file stands where the preferences folder would have to be, so preferences.json cannot
  // be created below it.
  QFile blocker(env.root() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  PreferenceStore unwritable(env.root() + "/blocked/preferences.json");
  // Built by hand because service() would use the fixture's writable store.
  LauncherSelfUpdateService self(updates, unwritable, runner, identity, Timings{});

  try {
    runTask(self.applyIfAvailable({}));
    FAIL() << "the hand-over went ahead";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.toString(), "Exception: 无法保存启动器自更新记录");
  }
  // No start was tried, so the record is saved before the hand-over and a failed save stops it.
  EXPECT_TRUE(runner.starts.empty());
}

TEST_F(LauncherSelfUpdate, OnlyTheVersionThatFailedToTakeIsSkippedWithoutDownloading) {
  auto self = service();
  EXPECT_FALSE(runTask(self.applyIfAvailable({})));  // nothing published

  publishLauncher("1.0.5", "6", launcherZip("launcher-1.0.5.zip"));
  // The record is the version with its build, a bar and the time of the failure in milliseconds.
  // 60'000 ms puts that time one minute back, inside the cooling-off period.
  ASSERT_TRUE(
      store.setString(preference_keys::kSelfUpdateFailed.text(),
                      "1.0.5+6|" + QString::number(QDateTime::currentMSecsSinceEpoch() - 60'000)));

  EXPECT_FALSE(runTask(self.applyIfAvailable({})));
  EXPECT_TRUE(logged("[WARN] 启动器自更新 1.0.5+6 上次没装上，冷却期内跳过"));
  // One check from the empty server above and one from now: the version has to be asked for before
  // it can be recognised as the failed one, and the skip comes before any package request.
  EXPECT_EQ(requests.filter("checkLauncherUpdate").size(), 2);
  EXPECT_TRUE(packageRequests().isEmpty()) << requests.join('\n').toStdString();
  EXPECT_TRUE(runner.starts.empty());
  EXPECT_FALSE(pending().has_value());

  // A different version is not held back by the record for 1.0.5+6. It has no build number, so the
  // pending entry below is the bare 1.0.6.
  publishLauncher("1.0.6", "", launcherZip("launcher-1.0.6.zip"));
  EXPECT_TRUE(runTask(self.applyIfAvailable({})));
  // One request over the whole test, which belongs to 1.0.6.
  EXPECT_EQ(packageRequests().size(), 1) << requests.join('\n').toStdString();
  EXPECT_EQ(runner.starts.size(), 1u);
  EXPECT_EQ(pending(), "1.0.6");
}

}  // namespace
}  // namespace launcher
