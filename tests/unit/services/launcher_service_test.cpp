/*
 * Covers LauncherService: whether the app is installed, which version is stored, whether it is
 * running, and how it is ended. The service gets its process tools and its PreferenceStore from
 * outside, so the same calls run against stubbed Windows commands and against real processes on
 * POSIX. Failures are treated differently: a store that cannot be written raises Failure to the
 * caller, while missing or failing process tools give a neutral answer. The last test checks the
 * names accepted in a launch signal, which needs neither tools nor store.
 */
#include "app/services/launcher_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/system_tools_posix.h"
#include "app/platform/system_tools_windows.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/unit/platform/task_tool_stubs.h"

namespace launcher {
namespace {

class LauncherServiceTest : public testsupport::LauncherFixture {
 protected:
  QString preferencesPath() const { return env.root() + "/support/preferences.json"; }

  void writePreferences(const QByteArray& json) {
    // QFile does not create parent folders, so the folder has to exist before the file is opened.
    QDir().mkpath(env.root() + "/support");
    QFile file(preferencesPath());
    // A failed ASSERT leaves only this helper, not the test that called it. The file is flushed
    // and closed when it goes out of scope, so a store opened afterwards sees the whole text.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
  }
};

// ---- installation ---------------------------------------------------------------------------

struct ExistsCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and get the root
  // folder as their argument.
  void (*prepare)(const QString& appRoot);
  bool exists;
  friend void PrintTo(const ExistsCase& row, std::ostream* out) { *out << row.name; }
};

class CheckAppExists : public LauncherServiceTest, public ::testing::WithParamInterface<ExistsCase> {};

TEST_P(CheckAppExists, TrueOnlyForAFileAtTheExecutablePath) {
  // The layout is made at the root that AppConfig reports, the same place where the service is
  // expected to look.
  GetParam().prepare(AppConfig::appRoot());
  PreferenceStore store(preferencesPath());
  WindowsSystemTools tools;
  LauncherService service(tools, store);
  EXPECT_EQ(testsupport::runTask(service.checkAppExists()), GetParam().exists);
}

// Neither the folder alone nor a folder named pellamy.exe counts as installed, so testing only
// that the path exists would not be enough. The executable in the last row is an empty file: its
// content is not looked at.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CheckAppExists,
    ::testing::Values(
        ExistsCase{"NoFolder", [](const QString&) {}, false},
        ExistsCase{"FolderWithoutExecutable",
                   [](const QString& root) {
                     QDir().mkpath(root);
                     QFile other(root + "/readme.txt");
                     ASSERT_TRUE(other.open(QIODevice::WriteOnly));
                   },
                   false},
        ExistsCase{"FolderNamedLikeTheExecutable",
                   [](const QString& root) { QDir().mkpath(root + "/pellamy.exe"); }, false},
        ExistsCase{"Executable",
                   [](const QString& root) {
                     QDir().mkpath(root);
                     QFile exe(root + "/pellamy.exe");
                     ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
                   },
                   true}));

TEST_F(LauncherServiceTest, CheckAppExistsIsFalseWhenNoFolderIsKnown) {
  // With all four variables unset there is no base folder to derive the app's path from. The
  // answer must then be a plain false, not an exception.
  for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "HOME"}) env.set(name, std::nullopt);
  PreferenceStore store(preferencesPath());
  LauncherService service(SystemTools::platform(), store);
  EXPECT_FALSE(testsupport::runTask(service.checkAppExists()));
}

TEST_F(LauncherServiceTest, InstalledVersionIsStoredAndReadBack) {
  PreferenceStore store(preferencesPath());
  LauncherService service(SystemTools::platform(), store);
  EXPECT_EQ(testsupport::runTask(service.getInstalledVersion()), std::nullopt);

  testsupport::runTask(service.setInstalledVersion("2.1.0+7"));
  EXPECT_EQ(testsupport::runTask(service.getInstalledVersion()), QString("2.1.0+7"));
  // A new store on the same path shows that the version reached the file and is not just held in
  // memory by the first one.
  PreferenceStore reopened(preferencesPath());
  EXPECT_EQ(reopened.getString("pellamy_version"), QString("2.1.0+7"));
}

TEST_F(LauncherServiceTest, InstalledVersionOfAnotherTypeIsAbsent) {
  // Valid JSON with the wrong type is treated like a missing entry: the number 5 is not turned
  // into the text "5", and nothing is thrown.
  for (const QByteArray& json : {QByteArray(R"({"pellamy_version": 5})"),
                                QByteArray(R"({"pellamy_version": null})"),
                                QByteArray(R"({"pellamy_version": ["1.0.0"]})")}) {
    SCOPED_TRACE(json.toStdString());
    writePreferences(json);
    PreferenceStore store(preferencesPath());
    LauncherService service(SystemTools::platform(), store);
    EXPECT_EQ(testsupport::runTask(service.getInstalledVersion()), std::nullopt);
  }
}

TEST_F(LauncherServiceTest, AStoreThatCannotWriteFailsTheCaller) {
  // The store's folder would have to be made inside a regular file.
  QFile blocker(env.root() + "/blocker");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  PreferenceStore store(env.root() + "/blocker/preferences.json");
  LauncherService service(SystemTools::platform(), store);

  EXPECT_THROW(testsupport::runTask(service.setInstalledVersion("2.1.0")), Failure);
  // The rejected version must not be readable afterwards, or this run would believe in an
  // installation that the next start knows nothing about.
  EXPECT_EQ(testsupport::runTask(service.getInstalledVersion()), std::nullopt);
  // The exception is the only report of the failure; it is not logged as well.
  EXPECT_TRUE(logLines().isEmpty());
}

// ---- processes, through the Windows tools ---------------------------------------------------

class LauncherServiceWindowsTest : public LauncherServiceTest {
 protected:
  testsupport::ToolStubs stubs{env};
  WindowsSystemTools tools;
  PreferenceStore store{preferencesPath()};
  // Built from tools and store, so both have to be declared above it.
  LauncherService service{tools, store};
};

TEST_F(LauncherServiceWindowsTest, IsAppRunningReadsTheFilteredListing) {
  const QStringList asked{"/FI", "IMAGENAME eq pellamy.exe"};
  // The answer is replaced before each call. The query filters by image name, but tasklist also
  // prints a message when nothing matches, in the system's language, so any output at all must not
  // be read as a running app.
  stubs.answer("tasklist", testsupport::englishListing("pellamy.exe"));
  EXPECT_TRUE(testsupport::runTask(service.isAppRunning()));
  stubs.answer("tasklist", testsupport::kNoTasksEnglish);
  EXPECT_FALSE(testsupport::runTask(service.isAppRunning()));
  stubs.answer("tasklist", testsupport::kNoTasksChinese);
  EXPECT_FALSE(testsupport::runTask(service.isAppRunning()));
  // Three questions give three identical calls, so no earlier answer is reused.
  EXPECT_EQ(stubs.calls("tasklist"), (QList<QStringList>{asked, asked, asked}));
}

TEST_F(LauncherServiceWindowsTest, KillAppRunsTaskkillAndIgnoresItsFailure) {
  // taskkill reports an error when there is no such process. For killApp that is already the
  // wanted state, so exit code 128 must not reach the caller.
  stubs.answer("taskkill", "ERROR: The process \"pellamy.exe\" not found.\r\n", 128);
  EXPECT_NO_THROW(testsupport::runTask(service.killApp()));
  EXPECT_EQ(stubs.calls("taskkill"), (QList<QStringList>{{"/F", "/IM", "pellamy.exe"}}));
}

TEST_F(LauncherServiceWindowsTest, MissingToolsGiveNeutralAnswers) {
  QTemporaryDir emptyPath;
  // Neither tool can be found now. Not running and nothing to kill are the fallbacks, and they
  // leave no log line.
  env.set("PATH", QFile::encodeName(emptyPath.path()));
  EXPECT_FALSE(testsupport::runTask(service.isAppRunning()));
  EXPECT_NO_THROW(testsupport::runTask(service.killApp()));
  EXPECT_TRUE(logLines().isEmpty());
}

// ---- processes, for real --------------------------------------------------------------------

TEST_F(LauncherServiceTest, OneKillEndsBothRunningCopies) {
  // Starts real processes under the app's name, so the lookup and the kill work on the system's
  // own process list.
  testsupport::NamedSleepers sleepers("pellamy.exe");
  QProcess& first = sleepers.start();
  QProcess& second = sleepers.start();
  PosixSystemTools tools;
  PreferenceStore store(preferencesPath());
  LauncherService service(tools, store);

  EXPECT_TRUE(testsupport::runTask(service.isAppRunning()));
  testsupport::runTask(service.killApp());
  // Waits for both copies to end before asking again, since a process may stay listed for a moment
  // after it is killed.
  EXPECT_TRUE(first.waitForFinished(5000));
  EXPECT_TRUE(second.waitForFinished(5000));
  // CrashExit is how QProcess reports an end by signal, which shows that the copies were killed
  // and did not finish by themselves.
  EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(second.exitStatus(), QProcess::CrashExit);
  EXPECT_FALSE(testsupport::runTask(service.isAppRunning()));
  EXPECT_NO_THROW(testsupport::runTask(service.killApp()));
}

// ---- launch signal names --------------------------------------------------------------------

TEST(IsMatchingAppNameTest, AcceptsExactlyTheTwoNames) {
  struct Row {
    const char* text;  // nullptr: absent or not text
    bool accepted;
  };
  // The comparison is exact, and each name has its own casing: pellamy is accepted but Pellamy is
  // not, Tarvo is accepted but tarvo is not. A leading space or an .exe suffix is enough to be
  // refused.
  const Row rows[] = {{"pellamy", true},      {"Tarvo", true},   {"Pellamy", false},
                      {"pellamy.exe", false}, {"tarvo", false},  {"TARVO", false},
                      {" pellamy", false},    {"", false},       {nullptr, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(absent)");
    if (row.text == nullptr) {
      // The function takes a pointer so that an absent name can be told from an empty one; both
      // are refused.
      EXPECT_EQ(LauncherService::_isMatchingAppName(nullptr), row.accepted);
    } else {
      const std::string value(row.text);
      EXPECT_EQ(LauncherService::_isMatchingAppName(&value), row.accepted);
    }
  }
}

}  // namespace
}  // namespace launcher
