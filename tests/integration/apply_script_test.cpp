// The shell form of the apply script, run for real by the service against a stand-in launcher.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "app/services/apply_script.h"
#include "app/services/launcher_self_update_service.h"
#include "app/services/update_api_client.h"
#include "app/services/update_http_client.h"
#include "tests/support/ended_process.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"

namespace launcher {
namespace {

using testsupport::writeFile;
using testsupport::readAll;

using namespace std::chrono_literals;
using testsupport::endedProcessId;
using testsupport::waitUntil;

// Runs the generated script against a temporary install folder and staging folder, with small
// shell programs standing in for the old and new launcher. Each test fills both folders, calls
// start() with a process id and the path the old launcher ran from, then polls the disk, because
// the script works on in its own process after start() returns. The marker file tells which
// program was started; the error log, the script file and the staging folder tell how the copy
// ended.
class ApplyScriptRun : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // One test puts nothing in the install folder itself, so the folder has to exist beforehand.
    QDir().mkpath(install);
  }

  // A program that notes who it is and how many arguments it got, then ends.
  QByteArray program(const char* who) const {
    // The shell expands $# when the program runs, so a start without arguments by the "new"
    // program leaves "new 0" and a newline. The single > replaces earlier content, so the marker
    // holds the latest start only.
    return QByteArray("#!/bin/sh\necho \"") + who + " $#\" > " +
           apply_script::shellQuote(marker).toUtf8() + "\n";
  }

  void stage(const QString& name, const QByteArray& bytes, bool executable = false) {
    writeFile(staging + "/" + name, bytes, executable);
  }

  // The pid is the process the script waits for; currentProgram may lie outside the install
  // folder. The service is a local that is gone when this returns, so the script must not depend
  // on it.
  void start(qint64 pid, const QString& currentProgram) {
    LauncherIdentity identity;
    identity.processId = pid;
    identity.programPath = currentProgram;
    identity.installDir = install;
    LauncherSelfUpdateService service(updates, store,
                                      LauncherSelfUpdateService::_systemProcessRunner(), identity);
    service._startApplyScript(staging);
  }

  bool hostileNameRanSomething() const {
    // The folder's own name contains "pwned" too, so only files are listed and the whole file name
    // must match.
    QDirIterator it(env.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      if (QFileInfo(it.next()).fileName() == "pwned") return true;
    }
    return false;
  }

  // A folder name a shell would act on if it were not quoted.
  QString install = env.root() + "/in stall 'q' $(touch pwned) `touch pwned` ;touch pwned";
  QString staging = AppConfig::tempDir() + "/launcher_update_pellamy";
  QString script = AppConfig::tempDir() + "/apply_launcher_update_pellamy.sh";
  QString marker = env.root() + "/started.txt";
  // Built from install, so it must stay declared after it.
  QString errorLog = install + "/launcher_update_error.log";
  PreferenceStore store{env.root() + "/preferences.json"};
  // Members are initialised in declaration order: the client first, then the api made from it,
  // then the update service made from the api.
  std::unique_ptr<HttpClient> http = createUpdateHttpClient();
  UpdateApiClient api{*http, PackageSignature(std::nullopt)};
  UpdateService updates{api};
};

TEST_F(ApplyScriptRun, WaitsForTheOldLauncherThenReplacesItAndStartsTheNewOne) {
  writeFile(install + "/launcher", program("old"), true);
  writeFile(install + "/data/keep.txt", "user data");
  writeFile(install + "/data/app.so", "old module");
  stage("launcher", program("new"), true);
  stage("data/app.so", "new module");
  QProcess oldLauncher;
  // Must outlive the wait below, or the script would rightly go ahead early.
  oldLauncher.start("sleep", {"60"});
  ASSERT_TRUE(oldLauncher.waitForStarted());

  start(oldLauncher.processId(), install + "/launcher");

  // Long enough for the script to look at the process list at least once.
  EXPECT_FALSE(waitUntil([&] { return QFile::exists(marker); }, 1500ms));
  EXPECT_TRUE(QFileInfo::exists(staging + "/launcher"));
  EXPECT_TRUE(QFileInfo::exists(script));
  EXPECT_EQ(readAll(install + "/data/app.so"), "old module");

  oldLauncher.kill();
  // Also reaps the child: a killed process stays in the process list until its parent has
  // collected it.
  ASSERT_TRUE(oldLauncher.waitForFinished(5000));

  ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 10s));
  // The shell creates the marker before echo writes to it, so the file can exist while still
  // empty.
  EXPECT_TRUE(waitUntil([&] { return readAll(marker) == "new 0\n"; }, 5s))
      << readAll(marker).toStdString();
  EXPECT_EQ(readAll(install + "/launcher"), program("new"));
  EXPECT_EQ(readAll(install + "/data/app.so"), "new module");
  EXPECT_EQ(readAll(install + "/data/keep.txt"), "user data");
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(script); }, 5s));
  // Checked once, without polling, so staging has to be gone by the time the script file is.
  EXPECT_FALSE(QFileInfo::exists(staging));
  EXPECT_FALSE(QFileInfo::exists(errorLog));
  EXPECT_FALSE(hostileNameRanSomething());
}

TEST_F(ApplyScriptRun, APackageWithoutALauncherRestartsTheProgramTheOldLauncherRanAs) {
  writeFile(install + "/launcher", program("old"), true);
  stage("data/app.so", "new module");

  // This process has already ended, so the script has nothing to wait for.
  start(endedProcessId(), install + "/launcher");

  ASSERT_TRUE(waitUntil([&] { return readAll(marker) == "old 0\n"; }, 10s))
      << readAll(marker).toStdString();
  EXPECT_EQ(readAll(install + "/data/app.so"), "new module");
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(script); }, 5s));
  EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(ApplyScriptRun, AnOldLauncherRunningUnderAnotherPathIsOverwrittenWithTheNewProgram) {
  const QString elsewhere = env.root() + "/elsewhere/launcher-old";
  writeFile(elsewhere, program("old"), true);
  stage("launcher", program("new"), true);

  start(endedProcessId(), elsewhere);

  ASSERT_TRUE(waitUntil([&] { return readAll(marker) == "new 0\n"; }, 10s))
      << readAll(marker).toStdString();
  EXPECT_EQ(readAll(install + "/launcher"), program("new"));
  // The new program lands in two places: in the install folder, which had no launcher, and over
  // the file the old one ran from.
  EXPECT_EQ(readAll(elsewhere), program("new"));
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(script); }, 5s));
}

// Copies that cannot succeed: the script says so in the install folder and leaves everything
// in place for a later attempt.
struct FailedCopy {
  const char* name;
  bool fileWhereThePackageHasAFolder;
  const char* currentProgram;  // under the test's root; nullptr: the install folder's launcher
  friend void PrintTo(const FailedCopy& row, std::ostream* out) { *out << row.name; }
};

class ApplyScriptFailure : public ApplyScriptRun,
                           public ::testing::WithParamInterface<FailedCopy> {};

TEST_P(ApplyScriptFailure, AppendsTheErrorLineAndKeepsStagingAndScript) {
  const FailedCopy& row = GetParam();
  writeFile(install + "/launcher", program("old"), true);
  // Earlier content shows that the script appends to the log and does not overwrite it.
  writeFile(errorLog, "earlier\n");
  stage("launcher", program("new"), true);
  stage("data/app.so", "new module");
  // A plain file named data stops data/app.so from being copied, since no folder of that name can
  // be made.
  if (row.fileWhereThePackageHasAFolder) writeFile(install + "/data", "not a folder");
  const QString current =
      row.currentProgram ? env.root() + row.currentProgram : install + "/launcher";

  start(endedProcessId(), current);

  ASSERT_TRUE(waitUntil([&] { return readAll(errorLog).contains("xcopy failed"); }, 10s));
  EXPECT_EQ(readAll(errorLog), "earlier\nxcopy failed\n");
  EXPECT_TRUE(QFileInfo::exists(staging + "/launcher"));
  EXPECT_TRUE(QFileInfo::exists(script));
  // After a failed copy neither the old nor the new program is started.
  EXPECT_FALSE(QFile::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyScriptFailure,
    ::testing::Values(FailedCopy{"AFileWhereThePackageHasAFolder", true, nullptr},
                      FailedCopy{"OldProgramInAFolderThatIsGone", false, "/missing/launcher"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
