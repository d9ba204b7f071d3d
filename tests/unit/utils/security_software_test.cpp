/*
 * Checks how running security products are recognised from a process listing and which folders are
 * offered as trust paths. The table tests pass text straight to the matcher. The fixture tests run
 * the whole path, from the tasklist call through its output to the product names, with a stub or
 * an empty PATH in place of the real tool. The last test asks the POSIX tools about a process that
 * is really running. A detection that fails yields an empty list, never an error for the caller.
 */
#include "app/utils/security_software.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "app/config/app_config.h"
#include "app/platform/system_tools_posix.h"
#include "app/platform/system_tools_windows.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/tool_stubs.h"
#include "tests/unit/platform/task_tool_stubs.h"

namespace launcher {
namespace {

using testsupport::runTask;

// One line of "tasklist /fo csv /nh".
QString csvLine(const QString& image, int pid) {
  return QStringLiteral("\"%1\",\"%2\",\"Console\",\"1\",\"12,345 K\"\r\n").arg(image).arg(pid);
}

struct ListingCase {
  const char* name;
  QString listing;
  QStringList expected;
  friend void PrintTo(const ListingCase& row, std::ostream* out) { *out << row.name; }
};

class ProductsInListing : public ::testing::TestWithParam<ListingCase> {};

// Matching ignores letter case and looks for a name anywhere in the text, so "xavp.exe" counts as
// "avp.exe" and gives 卡巴斯基. Two processes of one product, such as 360tray.exe and 360safe.exe,
// give a single entry.
TEST_P(ProductsInListing, NamesEachMatchedProductOnceInTableOrder) {
  EXPECT_EQ(SecuritySoftware::productsIn(GetParam().listing), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ProductsInListing,
    ::testing::Values(
        ListingCase{"Nothing", csvLine("explorer.exe", 1) + csvLine("pellamy.exe", 2), {}},
        ListingCase{"Empty", "", {}},
        ListingCase{"TwoProcessesOneProduct",
                    csvLine("360tray.exe", 1) + csvLine("360safe.exe", 2),
                    {"360安全卫士"}},
        ListingCase{"MixedCase", csvLine("MsMpEng.exe", 7), {"Windows Defender"}},
        ListingCase{"SubstringOfALongerName", csvLine("xavp.exe", 9), {"卡巴斯基"}},
        // The listing's order does not matter; the table's does.
        ListingCase{"TableOrder",
                    csvLine("AVP.EXE", 1) + csvLine("hipsdaemon.exe", 2) +
                        csvLine("HipsTray.exe", 3) + csvLine("360sd.exe", 4),
                    {"360杀毒", "火绒安全", "火绒安全(服务)", "卡巴斯基"}},
        // Not per column: a name anywhere in the text counts.
        ListingCase{"AnywhereInTheText", "mcshield.exeashdisp.exe", {"McAfee", "Avast"}}));

// The order of the members matters: tools is built from runner and security from tools, and C++
// initialises members in the order they are declared.
class SecuritySoftwareTest : public testsupport::LauncherFixture {
 protected:
  ProcessRunner runner;
  WindowsSystemTools tools{runner};
  SecuritySoftware security{tools};
};

TEST_F(SecuritySoftwareTest, AsksTasklistForTheWholeListAsCsv) {
  testsupport::ToolStubs stubs(env);
  stubs.answer("tasklist", csvLine("System", 4) + csvLine("360tray.exe", 1) +
                               csvLine("360safe.exe", 2) + csvLine("MsMpEng.exe", 3));
  EXPECT_EQ(runTask(security.running()), (QStringList{"360安全卫士", "Windows Defender"}));
  EXPECT_EQ(stubs.calls("tasklist"), (QList<QStringList>{{"/fo", "csv", "/nh"}}));
  EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(SecuritySoftwareTest, FailedListingGivesNothingWithoutALogLine) {
  testsupport::ToolStubs stubs(env);
  // The listing names a process that would match Windows Defender, so the empty result shows that
  // the output of a failed call is dropped, not that nothing matched.
  stubs.answer("tasklist", csvLine("MsMpEng.exe", 3), 1);
  EXPECT_EQ(runTask(security.running()), QStringList());
  EXPECT_EQ(stubs.calls("tasklist").size(), 1);
  EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(SecuritySoftwareTest, ToolThatCannotStartGivesNothingAndAWarning) {
  // PATH points at this empty folder, so tasklist cannot be found. Unlike a tool that runs and
  // fails, one that cannot start leaves a warning in the log.
  QTemporaryDir emptyBin;
  env.set("PATH", QFile::encodeName(emptyBin.path()));
  EXPECT_EQ(runTask(security.running()), QStringList());
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(" [WARN] 检测安全软件失败: Exception: 无法启动 tasklist"))
      << lines[0].toStdString();
}

TEST_F(SecuritySoftwareTest, TrustPathsAreTheCacheThenTheInstallFolderAndTouchNothing) {
  EXPECT_EQ(SecuritySoftware::trustPaths(),
            (QStringList{env.launcherRoot() + "/temp/pellamy", env.localAppData() + "/pellamy"}));
  // Working out the paths must not create them, so neither folder may exist afterwards.
  EXPECT_FALSE(QFile::exists(env.launcherRoot()));
  EXPECT_FALSE(QFile::exists(env.localAppData() + "/pellamy"));
}

TEST(SecuritySoftwarePosixTest, FindsARunningProcessByItsImageName) {
  // Another run of this test on the machine may hold the same name; that only helps.
  testsupport::NamedSleepers sleepers("hipstray.exe");
  // The process must be up before the query and stay up during it, which the local sleepers object
  // covers. The check uses contains because the machine may be running other products too.
  sleepers.start();
  PosixSystemTools tools;
  SecuritySoftware security(tools);
  EXPECT_TRUE(runTask(security.running()).contains("火绒安全"));
}

}  // namespace
}  // namespace launcher
