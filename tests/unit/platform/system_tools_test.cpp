#include "app/platform/system_tools.h"

#include <gtest/gtest.h>

#include <QStorageInfo>
#include <QTemporaryDir>

#include "app/platform/system_tools_posix.h"
#include "app/platform/system_tools_windows.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"
#include "tests/unit/platform/fsutil_stub.h"

namespace launcher {
namespace {

struct ReportCase {
  const char* name;
  int exitCode;
  const char* report;
  std::optional<qint64> expected;
  friend void PrintTo(const ReportCase& row, std::ostream* out) { *out << row.name; }
};

class DiskFreeReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(DiskFreeReport, GivesTheFreeBytesOrNone) {
  ProcessResult result;
  result.exitCode = GetParam().exitCode;
  result.standardOutput = QString::fromUtf8(GetParam().report);
  EXPECT_EQ(windows_tools::parseDiskFree(result), GetParam().expected);
}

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
  fsutil.answer(testsupport::englishReport("1,073,741,824", "1.0 GB"));
  WindowsSystemTools tools;
  EXPECT_EQ(testsupport::runTask(tools.freeBytes(QString::fromUtf8(GetParam().folder))),
            1073741824);
  EXPECT_EQ(fsutil.calls(), QStringList{GetParam().arguments});
}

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
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(reference), 256.0 * 1048576);
}

TEST(PosixBackendTest, MissingFolderFails) {
  PosixSystemTools tools;
  EXPECT_THROW(testsupport::runTask(tools.freeBytes("/nonexistent/临时")), Failure);
}

TEST(SystemToolsTest, PlatformBackendIsPosixHere) {
  EXPECT_NE(dynamic_cast<PosixSystemTools*>(SystemTools::create().get()), nullptr);
  EXPECT_NE(dynamic_cast<PosixSystemTools*>(&SystemTools::platform()), nullptr);
}

}  // namespace
}  // namespace launcher
