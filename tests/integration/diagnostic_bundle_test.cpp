// The diagnostic export over real folders, real ZIP files and stub tools.
#include "app/utils/diagnostic_bundle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include "app/config/app_config.h"
#include "app/platform/system_tools_posix.h"
#include "app/platform/system_tools_windows.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tests/support/tool_stubs.h"

namespace launcher {
namespace {

using testsupport::runTask;
using testsupport::writeFile;

// Matches the fixture's FakeClock, set to 2025-03-01 14:05:09.123. The name carries the time to
// the second, so the 123 ms drop out and two exports at this clock would share one name.
const QString kBundleName = QStringLiteral("Pellamy诊断_20250301_140509.zip");
// Stands at index 5 of headLines. A test with detected products overwrites that element instead of
// rebuilding the list.
const QString kNotDetected = QStringLiteral("检测到的安全软件: 未检测到（也可能是没认出来）");

// Moves on a second at every reading, so exports one after another get bundles of their own.
class TickingClock final : public Clock {
 public:
  explicit TickingClock(QDateTime start) : _next(std::move(start)) {}
  // Hands out the stored time and then moves it on, so a clock started at 14:05:09 gives 14:05:09,
  // :10, :11 and :12 over four readings. The number of readings an export makes therefore shows in
  // its names and reports.
  QDateTime now() const override {
    const QDateTime at = _next;
    _next = _next.addSecs(1);
    return at;
  }

 private:
  // Mutable because now() is const yet has to advance it.
  mutable QDateTime _next;
};

// Found before any test narrows PATH.
const QString kUnzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));

// Runs a program to its end and returns its standard output as UTF-8. A timeout or a non-zero exit
// is recorded as a non-fatal failure, so the caller still gets whatever was printed.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // Also false when the program could not be started, so an empty kUnzip path fails here and not
  // in some later comparison.
  EXPECT_TRUE(process.waitForFinished(10000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0)
      << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Entry name → modification time as the archive holds it (local time, yyyyMMdd.hhmmss).
std::map<QString, QString> zipEntries(const QString& zip) {
  std::map<QString, QString> entries;
  // Skips six columns and captures the time and the rest of the line. "-rw-r--r-- 2.0 unx 10 tx
  // defN 20241224.183042 a b.log" gives the name "a b.log" and the time 20241224.183042; names
  // with spaces survive because the last group runs to the line's end.
  static const QRegularExpression line(
      R"(^\S+\s+\S+\s+\S+\s+\d+\s+\S+\s+\S+\s+(\d{8}\.\d{6})\s+(.+)$)");
  for (const QString& text : run(kUnzip, {"-Z", "-T", zip}).split('\n')) {
    const QRegularExpressionMatch match = line.match(text);
    // Header and total lines, and the empty string after the last newline, lack this shape and are
    // dropped. The map sorts by name, which lets a test compare the names with a fixed list.
    if (match.hasMatch()) entries[match.captured(2)] = match.captured(1);
  }
  return entries;
}

// With -p unzip writes the bare content without headings, so the result can be compared with the
// exact text that was packed.
QString zipText(const QString& zip, const QString& entry) {
  return run(kUnzip, {"-p", zip, entry});
}

// Detached programs report when they get round to it.
QList<QStringList> awaitCalls(const testsupport::ToolStubs& stubs, const QString& tool) {
  // Polls every 20 ms until the first call is recorded. After ten seconds it gives up and returns
  // an empty list, which then fails the caller's comparison.
  QDeadlineTimer deadline(10000);
  while (stubs.calls(tool).isEmpty() && !deadline.hasExpired()) QThread::msleep(20);
  return stubs.calls(tool);
}

// Gives the tests an export over PosixSystemTools at a fixed time. Tests that need the Windows
// tools or a moving clock build a DiagnosticBundle of their own and reuse the paths, stubs and
// expected lines from here.
class DiagnosticBundleTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // A finished export opens a file manager: xdg-open through the POSIX tools, explorer through
    // the Windows ones. The stubs take those calls so that awaitCalls can look at the arguments.
    stubs.answer("xdg-open", "");
    stubs.answer("explorer", "", 1);
  }

  QString appRoot() const { return env.localAppData() + "/pellamy"; }
  QString cacheDir() const { return env.launcherRoot() + "/temp/pellamy"; }
  QString reportFile() const { return env.launcherRoot() + "/environment.txt"; }
  QString homeDesktop() const { return env.home() + "/Desktop"; }

  // Everything before the install leftovers, for an environment without products, overrides
  // or an installed executable.
  QStringList headLines(const QString& version) const {
    // The order is part of the expectation, since tests compare the whole list. The list ends with
    // the heading of the leftovers, so a test appends the lines under it and then the cache
    // section.
    QStringList lines{"导出时间: 2025-03-01 14:05:09.123",
                      "启动器版本: 1.0.4+5",
                      "托管目标: pellamy (Pellamy)",
                      "已装主程序版本: " + version,
                      "",
                      kNotDetected,
                      "",
                      "服务器候选地址:"};
    // The number of candidates comes from AppConfig, so lines after this point have no fixed
    // index; the ones before it do.
    for (const QString& url : AppConfig::apiCandidateUrls()) lines << "  " + url;
    // Expects neither config.json nor pellamy.exe. A test that creates one of them has to check
    // single lines instead of comparing with this list.
    lines << "应急配置文件: " + env.launcherRoot() + "/config.json（无）"
          << ""
          << "操作系统: " + QSysInfo::kernelType() + " " + QSysInfo::prettyProductName()
          << "计算机名: " + (QSysInfo::machineHostName().isEmpty() ? QStringLiteral("未知")
                                                                   : QSysInfo::machineHostName())
          << "启动器程序: " + QCoreApplication::applicationFilePath() << ""
          << "启动器数据目录: " + env.launcherRoot() << "主程序目录: " + appRoot()
          << "主程序可执行文件: " + appRoot() + "/pellamy.exe（缺失）"
          << ""
          << "安装残留:";
    return lines;
  }

  // The defaults stand for a machine with nothing installed and nothing detected. Splitting into
  // lines makes a mismatch show the differing line rather than one long text.
  QStringList report(const std::optional<QString>& version = std::nullopt,
                     const QStringList& security = {}) {
    return bundle._environmentReport(version, security).split('\n');
  }

  testsupport::ToolStubs stubs{env};
  testsupport::FakeClock clock{QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123), Qt::LocalTime)};
  PosixSystemTools posixTools;
  // Members are initialised in the order of their declaration, so this has to stay below
  // posixTools and clock, which its constructor receives.
  DiagnosticBundle bundle{posixTools, clock};
};

// ---- the environment report -----------------------------------------------------------------

TEST_F(DiagnosticBundleTest, ReportListsLeftoversAndCacheLineByLine) {
  // The install folder exists but holds no pellamy.exe, so the line from headLines that marks it
  // as missing still fits.
  QDir().mkpath(appRoot());
  QDir().mkpath(env.localAppData() + "/pellamy_backup_1");
  QDir().mkpath(env.localAppData() + "/pellamy_broken");
  // This folder and the file below are left out of the expected lines: of the four similar names,
  // just the _backup_1 and _broken folders count as leftovers.
  QDir().mkpath(env.localAppData() + "/pellamy_old");
  writeFile(env.localAppData() + "/pellamy_backup_note", "a file, not a leftover folder");
  // 1572864 bytes are 1.5 times 1048576 and print as "1.5 MB"; the 1000 bytes of y.part round down
  // to "0.0 MB".
  writeFile(cacheDir() + "/x.zip", QByteArray(1572864, 'x'));
  writeFile(cacheDir() + "/y.part", QByteArray(1000, 'y'));
  QDir().mkpath(cacheDir() + "/sub");

  QStringList expected = headLines("2.3.1+7");
  // Replaces the line for no detected product; several names are joined with "、".
  expected[5] = "检测到的安全软件: 360安全卫士、火绒安全";
  // Folders in the cache appear with a trailing slash and without a size.
  expected << "  pellamy_backup_1"
           << "  pellamy_broken"
           << ""
           << "下载缓存 (" + cacheDir() + "):"
           << "  sub/"
           << "  x.zip  1.5 MB"
           << "  y.part  0.0 MB";
  const QString text = bundle._environmentReport("2.3.1+7", {"360安全卫士", "火绒安全"});
  EXPECT_EQ(text.split('\n'), expected);
  EXPECT_FALSE(text.endsWith('\n'));
}

TEST_F(DiagnosticBundleTest, ReportOfAFreshMachine) {
  QDir().mkpath(env.launcherRoot());
  // "无" below says the parent folder was there and held no leftovers. A missing parent gets a line
  // of its own, checked in ReportSaysWhenTheInstallFoldersParentIsMissing.
  QStringList expected = headLines("未安装");
  expected << "  无"
           << ""
           << "下载缓存 (" + cacheDir() + "):"
           << "  目录不存在";
  EXPECT_EQ(report(), expected);
  EXPECT_TRUE(report().contains(kNotDetected));
}

TEST_F(DiagnosticBundleTest, ReportMarksWhatExists) {
  writeFile(env.launcherRoot() + "/config.json", "{}");
  writeFile(appRoot() + "/pellamy.exe", "MZ");
  // An existing empty cache folder reads "空", while a missing one reads "目录不存在". The cache section
  // closes the report, so last() is enough to tell them apart.
  QDir().mkpath(cacheDir());
  const QStringList lines = report("1.0.0");
  EXPECT_TRUE(lines.contains("应急配置文件: " + env.launcherRoot() + "/config.json（存在）"));
  EXPECT_TRUE(lines.contains("主程序可执行文件: " + appRoot() + "/pellamy.exe（存在）"));
  EXPECT_TRUE(lines.contains("已装主程序版本: 1.0.0"));
  EXPECT_EQ(lines.last(), "  空");
}

TEST_F(DiagnosticBundleTest, ReportSaysWhenTheInstallFoldersParentIsMissing) {
  // The folder is never created, so the report has no place to look for leftovers.
  env.set("LOCALAPPDATA", (env.root() + "/absent").toLocal8Bit());
  const QStringList lines = report();
  const qsizetype section = lines.indexOf("安装残留:");
  ASSERT_GE(section, 0);
  EXPECT_EQ(lines.value(section + 1), "  上级目录不存在");
  EXPECT_EQ(lines.last(), "  目录不存在");
}

// ---- the export -------------------------------------------------------------------------------

TEST_F(DiagnosticBundleTest, ZipHoldsTheReportAndTheLogFilesWithTheirTimes) {
  ProcessRunner runner;
  WindowsSystemTools windowsTools(runner);
  DiagnosticBundle windowsBundle(windowsTools, clock);
  // One CSV row as tasklist prints it. The image name in the first column is what has to turn into
  // "Windows Defender" in the expected report.
  stubs.answer("tasklist", "\"MsMpEng.exe\",\"3120\",\"Services\",\"0\",\"210,000 K\"\r\n");
  QDir().mkpath(homeDesktop());
  // Brings launcher_pellamy.log into being, the one expected archive entry that the test does not
  // write itself.
  Log::i("启动");
  const QString logs = env.launcherRoot() + "/logs";
  writeFile(logs + "/launcher_pellamy.log.old", "older run\n");
  // The basic ZIP time field counts in steps of two seconds, so an even second such as 42 comes
  // back exactly.
  const QDateTime oldTime(QDate(2024, 12, 24), QTime(18, 30, 42), Qt::LocalTime);
  {
    // The time is set after the content, because a later write would change it again. ReadWrite
    // does not truncate the file, and the block closes it before the export starts.
    QFile old(logs + "/launcher_pellamy.log.old");
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(oldTime, QFileDevice::FileModificationTime));
  }
  // Lies one level down and is missing from the expected names: just the files directly in logs
  // are collected.
  writeFile(logs + "/crash/inner.log", "not collected");

  runTask(windowsBundle.exportBundle("3.0.0"));

  const QString zip = homeDesktop() + "/" + kBundleName;
  const auto entries = zipEntries(zip);
  std::vector<QString> names;
  for (const auto& [name, time] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<QString>{"environment.txt", "launcher_pellamy.log",
                                         "launcher_pellamy.log.old"}));
  EXPECT_EQ(entries.at("launcher_pellamy.log.old"), oldTime.toString("yyyyMMdd.hhmmss"));
  EXPECT_EQ(zipText(zip, "launcher_pellamy.log.old"), "older run\n");
  // The report can be built a second time and still be equal because FakeClock stands still; with
  // TickingClock the first line would differ.
  EXPECT_EQ(zipText(zip, "environment.txt"),
            windowsBundle._environmentReport("3.0.0", {"Windows Defender"}));
  EXPECT_FALSE(QFile::exists(reportFile()));

  // Explorer gets the bundle itself, to show it selected, whereas xdg-open gets the folder. The
  // program is detached, so the call may be recorded after the export has ended.
  EXPECT_EQ(awaitCalls(stubs, "explorer"), (QList<QStringList>{{"/select,", zip}}));
  EXPECT_EQ(stubs.calls("tasklist"), (QList<QStringList>{{"/fo", "csv", "/nh"}}));
  EXPECT_TRUE(logged("[INFO] 诊断包已导出：" + zip));
}

// One combination of profile folders and the place where the bundle has to land. The expected
// place is stated in the row, not computed, so the test does not repeat the rule it checks.
struct DestinationCase {
  const char* name;
  bool userProfile;         // USERPROFILE set (to a folder of its own)
  bool userProfileDesktop;  // ... holding a Desktop folder
  bool homeDesktop;
  // The trailing underscore keeps this enumerator apart from the bool homeDesktop, since both live
  // in the scope of the struct.
  enum { profileDesktop, homeDesktop_, launcherRoot } expected;
  friend void PrintTo(const DestinationCase& row, std::ostream* out) { *out << row.name; }
};

class DiagnosticBundleDestination : public DiagnosticBundleTest,
                                    public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(DiagnosticBundleDestination, LandsOnTheDesktopWhenThereIsOne) {
  const DestinationCase& row = GetParam();
  const QString profile = env.root() + "/profile";
  if (row.userProfile) {
    QDir().mkpath(profile);
    env.set("USERPROFILE", profile.toLocal8Bit());
  }
  if (row.userProfileDesktop) QDir().mkpath(profile + "/Desktop");
  if (row.homeDesktop) QDir().mkpath(homeDesktop());
  const QString folder = row.expected == DestinationCase::profileDesktop ? profile + "/Desktop"
                         : row.expected == DestinationCase::homeDesktop_ ? homeDesktop()
                                                                         : env.launcherRoot();
  // An earlier bundle of the same second is replaced.
  if (QFileInfo(folder).isDir()) writeFile(folder + "/" + kBundleName, "stale");

  runTask(bundle.exportBundle(std::nullopt));

  const QString zip = folder + "/" + kBundleName;
  // Listing the archive also proves the replacement: the earlier file held the text "stale", which
  // unzip would refuse.
  EXPECT_TRUE(zipEntries(zip).contains("environment.txt"));
  EXPECT_TRUE(zipText(zip, "environment.txt").contains("已装主程序版本: 未安装"));
  // The bundle must be in one place only, so the two candidates that were not chosen have to be
  // free of it.
  for (const QString& other : {profile + "/Desktop", homeDesktop(), env.launcherRoot()}) {
    if (other == folder) continue;
    EXPECT_FALSE(QFile::exists(other + "/" + kBundleName)) << other.toStdString();
  }
  EXPECT_EQ(awaitCalls(stubs, "xdg-open"), (QList<QStringList>{{folder}}));
  EXPECT_FALSE(QFile::exists(reportFile()));
}

// The home Desktop counts only when USERPROFILE is unset. In the second row a home Desktop exists,
// yet the bundle goes to the launcher folder because the set profile has no Desktop.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DiagnosticBundleDestination,
    ::testing::Values(
        DestinationCase{"UserProfileDesktop", true, true, true, DestinationCase::profileDesktop},
        DestinationCase{"UserProfileWithoutDesktopIgnoresHome", true, false, true,
                        DestinationCase::launcherRoot},
        DestinationCase{"HomeDesktopWithoutUserProfile", false, false, true,
                        DestinationCase::homeDesktop_},
        DestinationCase{"NoDesktopAnywhere", false, false, false, DestinationCase::launcherRoot}));

TEST_F(DiagnosticBundleTest, FailureIsLoggedAndLeavesNoReportBehind) {
  QDir().mkpath(homeDesktop());
  // A folder where the bundle should go: the archive cannot be written.
  QDir().mkpath(homeDesktop() + "/" + kBundleName);

  // The export reports a failure through the log and does not throw, so the log is where the rest
  // of the test looks for it.
  EXPECT_NO_THROW(runTask(bundle.exportBundle("1.0.0")));

  EXPECT_FALSE(QFile::exists(reportFile()));
  EXPECT_TRUE(QFileInfo(homeDesktop() + "/" + kBundleName).isDir());
  const QStringList lines = logLines();
  const auto failure = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
    return line.contains(" [ERROR] 导出诊断包失败 | ");
  });
  // Fatal because the next check steps on from this iterator, which must not be done from end().
  ASSERT_NE(failure, lines.end()) << lines.join('\n').toStdString();
  EXPECT_TRUE((failure + 1) != lines.end() &&
              (failure + 1)->contains(" [ERROR] "));  // the stack trace
  EXPECT_FALSE(logged("诊断包已导出"));
  EXPECT_TRUE(stubs.calls("xdg-open").isEmpty());
}

TEST_F(DiagnosticBundleTest, FileManagerThatCannotStartOnlyWarns) {
  // With an empty folder as PATH not even the stub of xdg-open is found. Unzip still runs, since
  // kUnzip holds the path found at start-up.
  QTemporaryDir emptyBin;
  env.set("PATH", QFile::encodeName(emptyBin.path()));

  runTask(bundle.exportBundle(std::nullopt));

  // No Desktop was created here, so the bundle falls back to the launcher folder.
  const QString zip = env.launcherRoot() + "/" + kBundleName;
  EXPECT_TRUE(zipEntries(zip).contains("environment.txt"));
  EXPECT_TRUE(logged("[INFO] 诊断包已导出：" + zip));
  // A file manager that fails to start comes after the bundle is complete: the success line stays
  // and the failure is logged as a warning.
  EXPECT_TRUE(logged("[WARN] 打开诊断包所在目录失败: Exception: 无法启动 xdg-open"));
  EXPECT_FALSE(logged("[ERROR]"));
  EXPECT_FALSE(QFile::exists(reportFile()));
}

// The second export must not touch the shared report file while the first still needs it.
TEST_F(DiagnosticBundleTest, ASecondExportWaitsForTheFirst) {
  QDir().mkpath(homeDesktop());
  QTemporaryDir bin;
  const QString seen = bin.path() + "/seen";
  const QString script = bin.path() + "/tasklist";
  // Each run notes what is on the Desktop and then dawdles for half a second. If the exports
  // overlapped, the second run would note the Desktop before the first bundle was there.
  writeFile(script,
            QStringLiteral("#!/bin/sh\n"
                           "ls '%1' >> '%2'; echo --- >> '%2'\n"
                           "sleep 0.5\n"
                           "echo '\"avp.exe\",\"1\"'\n")
                .arg(homeDesktop(), seen)
                .toUtf8(),
            true);
  // Placed in front so this script wins over any other tasklist, while the old PATH still supplies
  // ls and sleep.
  env.set("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
  ProcessRunner runner;
  WindowsSystemTools windowsTools(runner);
  TickingClock ticking(QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::LocalTime));
  DiagnosticBundle twice(windowsTools, ticking);

  // QCoro tasks start when they are called, so both exports are under way before the first is
  // awaited; awaiting them one by one does not itself keep them apart.
  QCoro::Task<> first = twice.exportBundle("1.0.0");
  QCoro::Task<> second = twice.exportBundle("2.0.0");
  runTask(std::move(first));
  runTask(std::move(second));

  // Each export reads the clock for its name, then for its report.
  const QString firstZip = homeDesktop() + "/Pellamy诊断_20250301_140509.zip";
  // The second name takes the third reading: 14:05:09 and :10 went to the first export's name and
  // report, so :11 is this name and :12 the second report. Interleaved exports would shift these
  // times.
  const QString secondZip = homeDesktop() + "/Pellamy诊断_20250301_140511.zip";
  // The first run saw an empty Desktop and wrote just the separator; the second already saw the
  // first bundle.
  EXPECT_EQ(testsupport::readAll(seen), "---\nPellamy诊断_20250301_140509.zip\n---\n");
  const QString firstReport = zipText(firstZip, "environment.txt");
  const QString secondReport = zipText(secondZip, "environment.txt");
  EXPECT_TRUE(firstReport.startsWith("导出时间: 2025-03-01 14:05:10.000\n"))
      << firstReport.toStdString();
  EXPECT_TRUE(firstReport.contains("已装主程序版本: 1.0.0\n"));
  EXPECT_TRUE(secondReport.startsWith("导出时间: 2025-03-01 14:05:12.000\n"))
      << secondReport.toStdString();
  EXPECT_TRUE(secondReport.contains("已装主程序版本: 2.0.0\n"));
  // Comes from the avp.exe row that the script prints.
  EXPECT_TRUE(secondReport.contains("检测到的安全软件: 卡巴斯基\n"));
  EXPECT_FALSE(QFile::exists(reportFile()));
  const QStringList exported = logLines().filter("诊断包已导出：");
  ASSERT_EQ(exported.size(), 2);
  EXPECT_TRUE(exported[0].endsWith(firstZip));
  EXPECT_TRUE(exported[1].endsWith(secondZip));
}

}  // namespace
}  // namespace launcher
