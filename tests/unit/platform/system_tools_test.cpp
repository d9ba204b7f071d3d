/*
 * Checks the system queries and actions in their Windows and POSIX forms on a Linux machine. The
 * Windows parsers get hand-built ProcessResult values, while WindowsSystemTools runs stub programs
 * that give set answers and record their arguments, so both the question and the reading of the
 * answer are covered. PosixSystemTools works on real processes and folders, with a stub for
 * xdg-open. A missing tool is acted out by pointing PATH at an empty folder. Stub answers must be
 * set before the call that reads them, and recorded calls add up within a test.
 */
#include "app/platform/system_tools.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "app/platform/system_tools_posix.h"
#include "app/platform/system_tools_windows.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"
#include "tests/unit/platform/fsutil_stub.h"
#include "tests/unit/platform/task_tool_stubs.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable, which is handed to posix_spawn below.
extern char** environ;

namespace launcher {
namespace {

struct ReportCase {
  const char* name;
  int exitCode;
  const char* report;
  std::optional<qint64> expected;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a
  // dump of its bytes.
  friend void PrintTo(const ReportCase& row, std::ostream* out) { *out << row.name; }
};

class DiskFreeReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(DiskFreeReport, GivesTheFreeBytesOrNone) {
  ProcessResult result;
  result.exitCode = GetParam().exitCode;
  result.standardOutput = QString::fromUtf8(GetParam().report);
  EXPECT_EQ(windows_tools::parseDiskFree(result), GetParam().expected);
}

// The rows fix how the number is read: the first line with digits decides, and commas are dropped,
// so 1,073,741,824 gives 1073741824. In the English row the quota line holds 536,870,912, so
// taking a later line would show. Dot or space grouping gives none rather than a fragment such as
// 81, and so does a number under four digits such as 512. The oversized row is near 10^20, past
// the signed 64-bit limit of about 9.2 * 10^18, and must give none instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Reports, DiskFreeReport,
    ::testing::Values(
        ReportCase{"English", 0,
                   "Total free bytes                :  1,073,741,824 (  1.0 GB)\r\n"
                   "Total bytes                     : 254,721,126,400 (237.2 GB)\r\n"
                   "Total quota free bytes          :    536,870,912 (512.0 MB)\r\n",
                   1073741824},
        ReportCase{"Chinese", 0,
                   "可用字节总数            :  1,073,741,824 (1.0 GB)\r\n"
                   "字节总数                :  254,721,126,400 (237.2 GB)\r\n"
                   "可用配额字节总数        :  1,073,741,824 (1.0 GB)\r\n",
                   1073741824},
        ReportCase{"OlderLayoutWithoutGrouping", 0,
                   "Total # of free bytes        : 61525266432\r\n"
                   "Total # of bytes             : 254721126400\r\n"
                   "Total # of avail free bytes  : 61525266432\r\n",
                   61525266432},
        ReportCase{"LinesWithoutDigitsAreSkipped", 0,
                   "\r\n卷信息：\r\n可用字节总数 :  2,147,483,648 (2.0 GB)\r\n", 2147483648},
        ReportCase{"LfOnly", 0, "Total free bytes : 4,096 (4.0 KB)\n", 4096},
        ReportCase{"DotGroupedWithDecimalComma", 0,
                   "Gesamtanzahl freier Bytes       :  81.910.054.912 ( 76,3 GB)\r\n"
                   "Gesamtanzahl Bytes              : 254.721.126.400 (237,2 GB)\r\n",
                   std::nullopt},
        ReportCase{"SpaceGroupedWithDecimalComma", 0,
                   "Nombre total d'octets libres    :  81 910 054 912 ( 76,3 Go)\r\n",
                   std::nullopt},
        ReportCase{"DotGroupedAlone", 0, "Total free bytes : 1.073.741.824\r\n", std::nullopt},
        ReportCase{"FewerThanFourDigits", 0, "Total free bytes : 512 (512 bytes)\r\n",
                   std::nullopt},
        ReportCase{"NoDigits", 0, "The FSUTIL utility requires a local NTFS volume.\r\n",
                   std::nullopt},
        ReportCase{"Empty", 0, "", std::nullopt},
        ReportCase{"TooLargeForAnInteger", 0, "Total free bytes : 99,999,999,999,999,999,999\r\n",
                   std::nullopt},
        ReportCase{"CommasOnly", 0, "Total free bytes : ,,,, 7\r\n", std::nullopt},
        ReportCase{"NonZeroExit", 1, "Total free bytes : 1,073,741,824 (1.0 GB)\r\n",
                   std::nullopt}));

TEST(DiskFreeReportTest, CrashedToolGivesNone) {
  ProcessResult result;
  result.exitCode = 0;
  // The exit code is 0 and the report is readable, so the crash flag alone must be enough to
  // reject the result.
  result.crashed = true;
  result.standardOutput = "Total free bytes : 1,073,741,824 (1.0 GB)\r\n";
  EXPECT_EQ(windows_tools::parseDiskFree(result), std::nullopt);
}

struct DriveCase {
  const char* name;
  const char* folder;
  const char* arguments;
  friend void PrintTo(const DriveCase& row, std::ostream* out) { *out << row.name; }
};

class WindowsBackendDrive : public ::testing::TestWithParam<DriveCase> {};

TEST_P(WindowsBackendDrive, RunsFsutilForTheFoldersDrive) {
  testsupport::TempEnvironment env;
  testsupport::FsutilStub fsutil(env);
  // The answer is the same for all rows, so the recorded arguments are what tells one drive from
  // another.
  fsutil.answer(testsupport::englishReport("1,073,741,824", "1.0 GB"));
  WindowsSystemTools tools;
  EXPECT_EQ(testsupport::runTask(tools.freeBytes(QString::fromUtf8(GetParam().folder))),
            1073741824);
  EXPECT_EQ(fsutil.calls(), QStringList{GetParam().arguments});
}

// A letter followed by a colon names the drive and keeps its case, so e:/temp asks for e:. A path
// without that start falls back to C:, including a network path, an empty one and the bare letter
// D.
INSTANTIATE_TEST_SUITE_P(
    Folders, WindowsBackendDrive,
    ::testing::Values(DriveCase{"DriveC", "C:\\Users\\店员\\AppData\\Local\\Temp",
                                "volume diskfree C:"},
                      DriveCase{"DriveD", "D:\\Temp", "volume diskfree D:"},
                      DriveCase{"LowerCaseDriveKept", "e:/temp", "volume diskfree e:"},
                      DriveCase{"NetworkPath", "\\\\server\\share\\temp", "volume diskfree C:"},
                      DriveCase{"Empty", "", "volume diskfree C:"},
                      DriveCase{"SingleLetter", "D", "volume diskfree C:"},
                      DriveCase{"PosixPath", "/tmp", "volume diskfree C:"}));

TEST(WindowsBackendTest, MissingToolFails) {
  testsupport::TempEnvironment env;
  QTemporaryDir emptyPath;
  // The tools are started by bare name, so a PATH holding one empty folder makes the lookup fail
  // and the start itself is what throws.
  env.set("PATH", QFile::encodeName(emptyPath.path()));
  WindowsSystemTools tools;
  EXPECT_THROW(testsupport::runTask(tools.freeBytes("C:\\Temp")), ProcessFailure);
}

TEST(PosixBackendTest, ReadsTheFreeSpaceOfTheFoldersFileSystem) {
  QTemporaryDir dir;
  PosixSystemTools tools;
  const std::optional<qint64> free = testsupport::runTask(tools.freeBytes(dir.path()));
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0);
  // Others write to the same disk meanwhile; the two reads only need to agree roughly.
  const qint64 reference = QStorageInfo(dir.path()).bytesAvailable();
  // The allowance is 256 MiB in bytes. It takes in other writers on the disk, yet a result in
  // blocks or kilobytes would normally fall far outside it.
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(reference), 256.0 * 1048576);
}

TEST(PosixBackendTest, MissingFolderFails) {
  PosixSystemTools tools;
  // A folder that does not exist throws instead of giving none, so a caller can tell a wrong path
  // from an answer that could not be read.
  EXPECT_THROW(testsupport::runTask(tools.freeBytes("/nonexistent/临时")), Failure);
}

// ---- process list and kill -----------------------------------------------------------------

struct ListingCase {
  const char* name;
  QString report;
  const char* imageName;
  bool listed;
  friend void PrintTo(const ListingCase& row, std::ostream* out) { *out << row.name; }
};

class TaskListReport : public ::testing::TestWithParam<ListingCase> {};

TEST_P(TaskListReport, ListedWhenTheReportNamesTheImageInAnyCase) {
  ProcessResult result;
  result.exitCode = 0;
  result.standardOutput = GetParam().report;
  EXPECT_EQ(windows_tools::parseTaskList(result, QString::fromUtf8(GetParam().imageName)),
            GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TaskListReport,
    ::testing::Values(
        ListingCase{"EnglishListing", testsupport::englishListing("pellamy.exe"), "pellamy.exe",
                    true},
        ListingCase{"ChineseListing",
                    "\r\n映像名称                       PID 会话名              会话#       内存使用\r\n"
                    "========================= ======== ================ =========== ============\r\n"
                    "pellamy.exe                   4312 Console                    1     85,432 K\r\n",
                    "pellamy.exe", true},
        ListingCase{"UpperCaseInReport", testsupport::englishListing("PELLAMY.EXE"), "pellamy.exe",
                    true},
        ListingCase{"MixedCaseAskedFor", testsupport::englishListing("pellamy.exe"), "Pellamy.EXE",
                    true},
        ListingCase{"NoTasksEnglish", testsupport::kNoTasksEnglish, "pellamy.exe", false},
        ListingCase{"NoTasksChinese", testsupport::kNoTasksChinese, "pellamy.exe", false},
        ListingCase{"OtherImage", testsupport::englishListing("pellamy_helper.exe"), "pellamy.exe",
                    false},
        ListingCase{"Empty", "", "pellamy.exe", false}));

// This differs from parseDiskFree, which rejects a crashed or failed run: here a listing that
// names the image is believed whatever the exit status says.
TEST(TaskListReportTest, ExitCodeIsNotConsulted) {
  ProcessResult result;
  result.exitCode = 1;
  result.crashed = true;
  result.standardOutput = testsupport::englishListing("pellamy.exe");
  EXPECT_TRUE(windows_tools::parseTaskList(result, "pellamy.exe"));
}

class WindowsBackendProcessTest : public ::testing::Test {
 protected:
  testsupport::TempEnvironment env;
  // Members are built in order of declaration, and the stubs need the environment, so env has to
  // stay above this line.
  testsupport::ToolStubs stubs{env};
  WindowsSystemTools tools;
};

TEST_F(WindowsBackendProcessTest, AsksTasklistForTheImageAsTwoArguments) {
  stubs.answer("tasklist", testsupport::englishListing("pellamy.exe"));
  EXPECT_TRUE(testsupport::runTask(tools.isProcessRunning("pellamy.exe")));
  // A new answer replaces the old one, but the calls keep adding up, which is why the final check
  // expects the same arguments twice.
  stubs.answer("tasklist", testsupport::kNoTasksChinese);
  EXPECT_FALSE(testsupport::runTask(tools.isProcessRunning("pellamy.exe")));
  // The filter holds spaces yet must arrive as one argument; split into words it would no longer
  // be a filter tasklist understands.
  const QStringList expected{"/FI", "IMAGENAME eq pellamy.exe"};
  EXPECT_EQ(stubs.calls("tasklist"), (QList<QStringList>{expected, expected}));
}

// A process that is already gone makes taskkill fail, here with 128, and that must not reach the
// caller as an error.
TEST_F(WindowsBackendProcessTest, KillsByImageAndIgnoresTheOutcome) {
  stubs.answer("taskkill", "ERROR: The process \"pellamy.exe\" not found.\r\n", 128);
  EXPECT_NO_THROW(testsupport::runTask(tools.killProcesses("pellamy.exe")));
  EXPECT_EQ(stubs.calls("taskkill"), (QList<QStringList>{{"/F", "/IM", "pellamy.exe"}}));
}

TEST_F(WindowsBackendProcessTest, MissingToolsFail) {
  QTemporaryDir emptyPath;
  env.set("PATH", QFile::encodeName(emptyPath.path()));
  EXPECT_THROW(testsupport::runTask(tools.isProcessRunning("pellamy.exe")), ProcessFailure);
  // Ignoring the outcome covers a taskkill that ran. One that could not be started has ended
  // nothing, so it still throws.
  EXPECT_THROW(testsupport::runTask(tools.killProcesses("pellamy.exe")), ProcessFailure);
}

// Names unique to this run, so tests elsewhere on the machine neither see nor lose processes.
QString uniqueName(const char* stem) {
  // Process id 1234 and stem st give st-1234.exe. With a two-letter stem and a seven-digit id the
  // name has 14 bytes, so it fits whole into the 15 the kernel keeps, which tests that match on
  // the process name rely on.
  return QStringLiteral("%1-%2.exe").arg(QString::fromLatin1(stem)).arg(QCoreApplication::applicationPid());
}

// A shell script named `name` that waits on its input: its executable is the shell, so it goes
// only by its own name.
void startWaitingScript(const QTemporaryDir& dir, const QString& name, QProcess& process) {
  // ASSERT macros return from the function they stand in, so this helper has to be void, and
  // callers must check HasFatalFailure before they use the process.
  QFile script(dir.path() + "/" + name);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // QProcess keeps the write end of the script's input open, so read blocks and the script stays
  // alive until it is killed.
  script.write("#!/bin/sh\nread line\n");
  // Closing flushes the text and gives up write access. Linux refuses to execute a file that is
  // still open for writing.
  script.close();
  ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
  process.start(script.fileName(), {});
  ASSERT_TRUE(process.waitForStarted(5000));
}

TEST(PosixBackendProcessTest, FindsAndKillsEveryProcessOfTheImage) {
  const QString name = uniqueName("st");
  testsupport::NamedSleepers sleepers(name);
  testsupport::NamedSleepers others(uniqueName("other"));
  QProcess& first = sleepers.start();
  QProcess& second = sleepers.start();
  QProcess& other = others.start();
  PosixSystemTools tools;

  EXPECT_TRUE(testsupport::runTask(tools.isProcessRunning(name)));
  testsupport::runTask(tools.killProcesses(name));
  // Waiting also collects the ended child. CrashExit below is how QProcess reports death by a
  // signal, which rules out a sleeper that simply ran out.
  EXPECT_TRUE(first.waitForFinished(5000));
  EXPECT_TRUE(second.waitForFinished(5000));
  EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
  EXPECT_FALSE(testsupport::runTask(tools.isProcessRunning(name)));
  EXPECT_EQ(other.state(), QProcess::Running);
  // With no process of that name left, killing again must be a quiet no-op.
  EXPECT_NO_THROW(testsupport::runTask(tools.killProcesses(name)));
}

// The kernel keeps 15 bytes of a process name: a longer image must not match another image
// that only shares those bytes.
TEST(PosixBackendProcessTest, LongNamesAreMatchedWhole) {
  const QString pid = QString::number(QCoreApplication::applicationPid());
  // The prefix pellamycashier- is exactly 15 bytes, so this image and the -other.exe one below
  // have the same kernel process name and differ only beyond the cut.
  const QString name = QStringLiteral("pellamycashier-") + pid + QStringLiteral("-client.exe");
  testsupport::NamedSleepers sleepers(QStringLiteral("pellamycashier-") + pid + QStringLiteral("-other.exe"));
  QProcess& sleeper = sleepers.start();
  PosixSystemTools tools;
  EXPECT_FALSE(testsupport::runTask(tools.isProcessRunning(name)));
  testsupport::runTask(tools.killProcesses(name));
  EXPECT_EQ(sleeper.state(), QProcess::Running);

  // The other half of the rule: a long name must still be found and killed when the whole of it
  // matches, so refusing long names outright would fail here.
  testsupport::NamedSleepers exact(name);
  QProcess& match = exact.start();
  EXPECT_TRUE(testsupport::runTask(tools.isProcessRunning(name)));
  testsupport::runTask(tools.killProcesses(name));
  EXPECT_TRUE(match.waitForFinished(5000));
}

// A script's executable is the shell; it still goes by its own name, as an emulated program
// goes by its image name.
TEST(PosixBackendProcessTest, MatchesByProcessNameWhenTheExecutableDiffers) {
  QTemporaryDir dir;
  const QString name = uniqueName("sc");
  QProcess process;
  startWaitingScript(dir, name, process);
  // A failed ASSERT inside the helper ends the helper but not this test, so the test has to stop
  // itself.
  ASSERT_FALSE(HasFatalFailure());
  PosixSystemTools tools;
  EXPECT_TRUE(testsupport::runTask(tools.isProcessRunning(name)));
  testsupport::runTask(tools.killProcesses(name));
  EXPECT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
}

// A killed child that its parent has not yet collected has ended; a caller polling for the
// end must not wait on it.
TEST(PosixBackendProcessTest, AnUncollectedDeadProcessIsNotRunning) {
  const QString name = uniqueName("zb");
  testsupport::NamedSleepers sleepers(name);
  const QByteArray path = QFile::encodeName(sleepers.path());
  char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("60"), nullptr};
  pid_t pid = 0;
  // The child is started directly because QProcess would collect it on its own, and the state
  // under test would be gone. The argument list needs its closing null pointer, and 60 is the
  // sleeping time in seconds.
  ASSERT_EQ(::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ), 0);
  PosixSystemTools tools;
  EXPECT_TRUE(testsupport::runTask(tools.isProcessRunning(name)));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  siginfo_t info{};
  // WNOWAIT waits until the child has ended but leaves it uncollected. Without the wait, the check
  // below could run before the kill took effect; without the flag, the process entry would already
  // be gone.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(testsupport::runTask(tools.isProcessRunning(name)));
  ::waitpid(pid, nullptr, 0);
}

TEST(PosixBackendProcessTest, NeverCountsItself) {
  // The kernel writes up to 16 bytes here, 15 for the name and one for the closing zero.
  char saved[16] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, saved), 0);
  // The name is cut to what the kernel keeps, so the name asked for below equals the name this
  // process really carries.
  const QByteArray name = QFile::encodeName(uniqueName("me")).left(15);
  ASSERT_EQ(::prctl(PR_SET_NAME, name.constData()), 0);
  PosixSystemTools tools;
  const bool running = testsupport::runTask(tools.isProcessRunning(QString::fromLatin1(name)));
  // Counting itself here would end the test program, so merely getting past this call is part of
  // the check. The result of the query is kept and checked after the old name is back.
  testsupport::runTask(tools.killProcesses(QString::fromLatin1(name)));
  ::prctl(PR_SET_NAME, saved);
  EXPECT_FALSE(running);
}

// ---- full process listing and revealing a file -------------------------------------------

// Detached programs report when they get round to it.
QList<QStringList> awaitCalls(const testsupport::ToolStubs& stubs, const QString& tool) {
  // A start that never happens gives an empty list after 10 s, so the caller's comparison fails
  // instead of the test hanging.
  QDeadlineTimer deadline(10000);
  while (stubs.calls(tool).isEmpty() && !deadline.hasExpired()) QThread::msleep(20);
  return stubs.calls(tool);
}

TEST_F(WindowsBackendProcessTest, ListsEveryProcessAsCsvOrNothingOnFailure) {
  const QString listing = "\"System\",\"4\",\"Services\",\"0\",\"140 K\"\r\n";
  stubs.answer("tasklist", listing);
  EXPECT_EQ(testsupport::runTask(tools.processListing()), listing);
  // The text is the same as before and only the exit code differs, so a failed run must give none
  // even when it printed a full listing.
  stubs.answer("tasklist", listing, 1);
  EXPECT_EQ(testsupport::runTask(tools.processListing()), std::nullopt);
  const QStringList expected{"/fo", "csv", "/nh"};
  EXPECT_EQ(stubs.calls("tasklist"), (QList<QStringList>{expected, expected}));
}

TEST_F(WindowsBackendProcessTest, RevealsTheFileWithExplorer) {
  stubs.answer("explorer", "", 1);  // explorer exits with 1 even when it worked
  const QString path = "C:\\Users\\店员\\Desktop\\Pellamy诊断_20250301_140509.zip";
  tools.revealFile(path);
  // The switch with its comma and the path travel as two arguments, and the Chinese characters in
  // the path must arrive unchanged. revealFile does not wait for the program, so the recorded call
  // is polled for.
  EXPECT_EQ(awaitCalls(stubs, "explorer"), (QList<QStringList>{{"/select,", path}}));
}

TEST_F(WindowsBackendProcessTest, MissingExplorerFails) {
  QTemporaryDir emptyPath;
  env.set("PATH", QFile::encodeName(emptyPath.path()));
  // The exit code of explorer is ignored, but a failed start is known at once and is thrown by the
  // call itself.
  EXPECT_THROW(tools.revealFile("C:\\Temp\\x.zip"), ProcessFailure);
}

// A long image name is listed whole (its process name is cut at 15 bytes), and a script by
// its own name (its executable is the shell).
TEST(PosixBackendProcessTest, ListsProcessesUnderTheNamesTheyGoBy) {
  QTemporaryDir dir;
  const QString scriptName = uniqueName("ls");
  QProcess process;
  startWaitingScript(dir, scriptName, process);
  ASSERT_FALSE(HasFatalFailure());
  // The stem alone has 19 characters, so the kernel's process name cannot hold it and the listing
  // must get the full name some other way.
  const QString longName = uniqueName("long-listed-sleeper");
  testsupport::NamedSleepers sleepers(longName);
  sleepers.start();

  PosixSystemTools tools;
  const std::optional<QString> listing = testsupport::runTask(tools.processListing());
  process.kill();
  process.waitForFinished(5000);
  ASSERT_TRUE(listing.has_value());
  // Whole lines are compared, so a name that is cut short or has extra text around it does not
  // pass.
  const QStringList lines = listing->split('\n');
  EXPECT_TRUE(lines.contains(scriptName));
  EXPECT_TRUE(lines.contains(longName));
}

TEST(PosixBackendRevealTest, OpensTheFilesFolder) {
  testsupport::TempEnvironment env;
  testsupport::ToolStubs stubs(env);
  stubs.answer("xdg-open", "");
  PosixSystemTools tools;
  // The zip is never created here; what matters is that xdg-open gets the parent folder and not
  // the file.
  tools.revealFile(env.home() + "/Desktop/Pellamy诊断_20250301_140509.zip");
  EXPECT_EQ(awaitCalls(stubs, "xdg-open"), (QList<QStringList>{{env.home() + "/Desktop"}}));
}

TEST(PosixBackendRevealTest, MissingXdgOpenFails) {
  testsupport::TempEnvironment env;
  QTemporaryDir emptyPath;
  env.set("PATH", QFile::encodeName(emptyPath.path()));
  PosixSystemTools tools;
  EXPECT_THROW(tools.revealFile(env.home() + "/x.zip"), ProcessFailure);
}

TEST(SystemToolsTest, PlatformBackendIsPosixHere) {
  // The object made by create lives until the end of this full expression, so the pointer taken
  // from it is still good for the comparison.
  EXPECT_NE(dynamic_cast<PosixSystemTools*>(SystemTools::create().get()), nullptr);
  EXPECT_NE(dynamic_cast<PosixSystemTools*>(&SystemTools::platform()), nullptr);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

struct MachineIdCase {
  const char* name;
  int exitCode;
  const char* report;
  std::optional<QString> expected;
  friend void PrintTo(const MachineIdCase& row, std::ostream* out) { *out << row.name; }
};

class MachineIdReport : public ::testing::TestWithParam<MachineIdCase> {};

TEST_P(MachineIdReport, GivesTheLastWordOfTheFirstFullMachineIdLine) {
  ProcessResult result;
  result.exitCode = GetParam().exitCode;
  result.standardOutput = QString::fromUtf8(GetParam().report);
  EXPECT_EQ(windows_tools::parseMachineId(result), GetParam().expected);
}

// A line must name MachineId and have at least three words, the last being the value, braces
// included. The bare MachineId has one word and MachineId REG_SZ two, so neither gives an answer.
// The registry path line does not contain the name at all. Words may be parted by spaces or tabs,
// and lines may end with or without a carriage return.
INSTANTIATE_TEST_SUITE_P(
    Reports, MachineIdReport,
    ::testing::Values(
        MachineIdCase{"Registry", 0,
                      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient\r\n"
                      "    MachineId    REG_SZ    {5F1C7A2E-3B9D-4E61-A0C4-9D2B7E8F1A63}\r\n\r\n",
                      QStringLiteral("{5F1C7A2E-3B9D-4E61-A0C4-9D2B7E8F1A63}")},
        // A line that names the value but is too short is passed over for a later one.
        MachineIdCase{"ShortLineFirst", 0, "MachineId\nMachineId\tREG_SZ\tabc-1\n", QStringLiteral("abc-1")},
        MachineIdCase{"NoQualifyingLine", 0, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient\r\nMachineId REG_SZ\r\n",
                      std::nullopt},
        MachineIdCase{"ValueMissing", 1, "ERROR: The system was unable to find the specified registry key or value.\r\n",
                      std::nullopt},
        MachineIdCase{"EmptyReport", 0, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsBackendProcessTest, QueriesTheRegistryForTheMachineId) {
  stubs.answer("reg", "    MachineId    REG_SZ    {0A1B2C3D-0000-4000-8000-00000000AB12}\r\n");
  EXPECT_EQ(testsupport::runTask(tools.machineId()), QStringLiteral("{0A1B2C3D-0000-4000-8000-00000000AB12}"));
  EXPECT_EQ(stubs.calls("reg"),
            (QList<QStringList>{{"query", "HKLM\\SOFTWARE\\Microsoft\\SQMClient", "/v", "MachineId"}}));
  QTemporaryDir emptyPath;
  env.set("PATH", QFile::encodeName(emptyPath.path()));
  // A registry tool that cannot start is an error, unlike a report without the value, which the
  // parser turns into none.
  EXPECT_THROW(testsupport::runTask(tools.machineId()), ProcessFailure);
}

// What tasklist /FI "PID eq <id>" /FO CSV /NH does, and what the question then answers: whether
// the id runs, or the failure that stops anyone from knowing.
struct ProcessIdCase {
  const char* name;
  enum class Tool { answers, crashes, missing } tool;
  QString report;
  int exitCode;
  qint64 processId;
  // Three outcomes are needed, since a caller that took "could not find out" for "not running"
  // might act while the process is still alive.
  std::optional<bool> running;  // none: the question fails
  QString failure;              // the failure's text, or how it starts
  friend void PrintTo(const ProcessIdCase& row, std::ostream* out) { *out << row.name; }
};

// One line as tasklist prints it in CSV form. The id is the second quoted field, and the memory
// field has a comma inside its quotes.
const QString kListed4312 = "\"pellamy.exe\",\"4312\",\"Console\",\"1\",\"85,432 K\"\r\n";

// The same members as in WindowsBackendProcessTest, repeated because value-parameterised tests
// need a fixture based on TestWithParam.
class WindowsBackendProcessId : public ::testing::TestWithParam<ProcessIdCase> {
 protected:
  testsupport::TempEnvironment env;
  testsupport::ToolStubs stubs{env};
  WindowsSystemTools tools;
};

TEST_P(WindowsBackendProcessId, FindsTheIdInTheFilteredCsvReportOrFails) {
  const ProcessIdCase& row = GetParam();
  // Declared outside the switch so that the folder lasts through the whole run and not just
  // through its case.
  QTemporaryDir emptyPath;
  switch (row.tool) {
    case ProcessIdCase::Tool::answers: stubs.answer("tasklist", row.report, row.exitCode); break;
    case ProcessIdCase::Tool::crashes: stubs.crash("tasklist", row.report); break;
    case ProcessIdCase::Tool::missing: env.set("PATH", QFile::encodeName(emptyPath.path())); break;
  }
  try {
    const bool running = testsupport::runTask(tools.isProcessIdRunning(row.processId));
    // ASSERT returns instead of throwing, so the handler below does not catch it. An answer on a
    // row that should fail is reported with its value.
    ASSERT_TRUE(row.running.has_value()) << "answered " << running << " instead of failing";
    EXPECT_EQ(running, *row.running);
  } catch (const Failure& failure) {
    ASSERT_FALSE(row.running.has_value()) << failure.toString().toStdString();
    EXPECT_TRUE(failure.toString().startsWith(row.failure)) << failure.toString().toStdString();
  }
  // With PATH pointing at the empty folder the stub cannot be reached, so there is no call to
  // compare.
  if (row.tool != ProcessIdCase::Tool::missing) {
    const QStringList expected{"/FI", QStringLiteral("PID eq %1").arg(row.processId), "/FO", "CSV", "/NH"};
    EXPECT_EQ(stubs.calls("tasklist"), QList<QStringList>{expected});
  }
}

using Tool = ProcessIdCase::Tool;
// Asking for 431 while 4312 is listed must give false, so the id is compared as a whole and not as
// a piece of text. The rows with exit code 1 and with a crash fail whatever the report says. For a
// tool that does not start just the beginning of the text is fixed, as the rest is the system's
// own reason.
INSTANTIATE_TEST_SUITE_P(
    Reports, WindowsBackendProcessId,
    ::testing::Values(
        ProcessIdCase{"Listed", Tool::answers, kListed4312, 0, 4312, true, {}},
        ProcessIdCase{"AnotherIdThatStartsTheSame", Tool::answers, kListed4312, 0, 431, false, {}},
        ProcessIdCase{"NoTasksChinese", Tool::answers, testsupport::kNoTasksChinese, 0, 4312, false, {}},
        ProcessIdCase{"NoTasksEnglish", Tool::answers, testsupport::kNoTasksEnglish, 0, 4312, false, {}},
        // A failed listing proves nothing either way, even when it names the id.
        ProcessIdCase{"NonZeroExitCode", Tool::answers, kListed4312, 1, 4312, std::nullopt,
                      "Exception: tasklist 退出码 1"},
        ProcessIdCase{"NonZeroExitCodeWithoutListing", Tool::answers, "", 255, 4312, std::nullopt,
                      "Exception: tasklist 退出码 255"},
        ProcessIdCase{"CrashedTool", Tool::crashes, testsupport::kNoTasksEnglish, 0, 4312, std::nullopt,
                      "Exception: tasklist 异常终止"},
        ProcessIdCase{"ToolNotStarted", Tool::missing, {}, 0, 4312, std::nullopt, "Exception: 无法启动 tasklist: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaskListByIdReportTest, AFailureCarriesWhatTheToolSaid) {
  ProcessResult result;
  result.exitCode = 1;
  result.standardError = "ERROR: Invalid argument/option - '/FO'.\r\n";
  try {
    windows_tools::parseTaskListById(result, 4312);
    ADD_FAILURE() << "a failed listing was read as an answer";
  } catch (const Failure& failure) {
    // The tool's error text follows the exit code after a colon, with its line ending trimmed. The
    // "Exception: " prefix of the rows above comes from toString and is absent from message.
    EXPECT_EQ(failure.message(), "tasklist 退出码 1: ERROR: Invalid argument/option - '/FO'.");
  }
}

TEST(PosixBackendProcessTest, AProcessIdRunsUntilItHasEndedAndBeenCollected) {
  PosixSystemTools tools;
  EXPECT_TRUE(testsupport::runTask(tools.isProcessIdRunning(QCoreApplication::applicationPid())));
  QProcess child;
  child.start("sleep", {"30"});
  ASSERT_TRUE(child.waitForStarted());
  const qint64 pid = child.processId();
  EXPECT_TRUE(testsupport::runTask(tools.isProcessIdRunning(pid)));
  child.kill();
  // Waiting also collects the child. Until then its process entry would still exist, so the id
  // could not be expected to be free.
  child.waitForFinished();
  EXPECT_FALSE(testsupport::runTask(tools.isProcessIdRunning(pid)));
  // Zero names no single process. To the kill call it means the caller's whole process group, so a
  // plain signal probe would wrongly report it as running.
  EXPECT_FALSE(testsupport::runTask(tools.isProcessIdRunning(0)));
}

TEST(PosixBackendTest, MachineIdIsTheSystemsOwnWhenItHasOne) {
  QFile file(QStringLiteral("/etc/machine-id"));
  if (!file.open(QIODevice::ReadOnly) || file.readAll().trimmed().isEmpty()) {
    file.setFileName(QStringLiteral("/var/lib/dbus/machine-id"));
    if (!file.open(QIODevice::ReadOnly)) {
      // With neither file readable the system has no id, which is none and not a failure.
      EXPECT_EQ(testsupport::runTask(PosixSystemTools().machineId()), std::nullopt);
      return;
    }
  }
  // The check above may already have read the file to its end, so without going back the expected
  // id would be empty.
  file.seek(0);
  const QString expected = QString::fromLatin1(file.readAll()).trimmed();
  // A file with nothing but white space counts as having no id. The temporary tools object lives
  // until the full expression ends, so it outlasts the task that runTask drives.
  EXPECT_EQ(testsupport::runTask(PosixSystemTools().machineId()),
            expected.isEmpty() ? std::nullopt : std::optional(expected));
}

}  // namespace
}  // namespace launcher
