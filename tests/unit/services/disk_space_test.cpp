/*
 * Runs DiskSpace::ensureEnoughFor against a scripted fsutil and against the real disk of the
 * machine. The check wants four times the given size to be free and raises
 * InsufficientDiskSpaceException when there is less. When the free space cannot be learned the
 * check passes: silently if fsutil's exit code or report is unusable, with one warning if the tool
 * cannot start or the folder cannot be read. The table covers the scripted reports, and the single
 * tests after it cover the real backends and the logged failures.
 */
#include "app/services/disk_space.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <limits>

#include "app/models/launcher_error.h"
#include "app/platform/system_tools_posix.h"
#include "app/platform/system_tools_windows.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/unit/platform/fsutil_stub.h"

namespace launcher {
namespace {

constexpr qint64 kGigabyte = 1073741824;
// The grouped figure is the exact byte count, equal to kGigabyte, and the second argument is the
// rounded text beside it. The rows rely on the exact figure, since a report one byte lower with
// the same "1.0 GB" text must fail.
const QString kOneGigabyteFree = testsupport::englishReport("1,073,741,824", "  1.0 GB");
const QString kAdvice = "。清一下回收站、下载文件夹、微信/QQ 的缓存文件，腾出空间后重试。";

class DiskSpaceTest : public testsupport::LauncherFixture {
 protected:
  // The message of the InsufficientDiskSpaceException raised, or nullopt when the check passed.
  std::optional<QString> check(DiskSpace& diskSpace, const QString& folder, qint64 required) {
    // Only the expected exception type is turned into a result. Anything else thrown by the task
    // leaves this helper and fails the test, so a nullopt really means that the check passed.
    try {
      testsupport::runTask(diskSpace.ensureEnoughFor(folder, required));
      return std::nullopt;
    } catch (const InsufficientDiskSpaceException& e) {
      EXPECT_EQ(e.toString(), e.message());
      return e.message();
    }
  }

  bool warned() const { return logged("[WARN]"); }
};

struct CheckCase {
  const char* name;
  const char* folder;
  qint64 required;
  QString report;
  int exitCode;
  // The command lines fsutil must have received, in order. An empty list means the tool must not
  // be started at all.
  QStringList calls;
  std::optional<QString> message;  // nullopt: the check passes
  friend void PrintTo(const CheckCase& row, std::ostream* out) { *out << row.name; }
};

class EnsureEnoughFor : public DiskSpaceTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(EnsureEnoughFor, ComparesFourTimesTheSizeWithTheReport) {
  // The stub has to be in place and have its answer before the check runs, because
  // WindowsSystemTools starts fsutil during the check.
  testsupport::FsutilStub fsutil(env);
  fsutil.answer(GetParam().report, GetParam().exitCode);
  WindowsSystemTools tools;
  DiskSpace diskSpace(tools);

  EXPECT_EQ(check(diskSpace, QString::fromUtf8(GetParam().folder), GetParam().required),
            GetParam().message);
  EXPECT_EQ(fsutil.calls(), GetParam().calls);
  // Holds for each row, including those with a non-zero exit code or an unreadable report: these
  // let the check pass without a warning.
  EXPECT_FALSE(warned());
}

// 314572800 bytes times four is 1258291200, or 1.17 GB, shown as 1.2 GB. A quarter of a gigabyte
// needs exactly 1073741824 bytes, so equality passes and 1073741823 fails, shown as 1024.00 MB
// because it is just under one gigabyte. Half the qint64 maximum times four would wrap to -4 and
// pass; the expected 8589934592.0 GB is 2^63 bytes, so the product has to stop at the maximum
// instead. A path without a drive letter is checked and named as C.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureEnoughFor,
    ::testing::Values(
        CheckCase{"ThreeHundredMegabytesWithOneGigabyteFree",
                  "C:\\Users\\店员\\AppData\\Local\\Temp",
                  314572800,
                  kOneGigabyteFree,
                  0,
                  {"volume diskfree C:"},
                  "C 盘空间不够了：需要大约 1.2 GB，现在只剩 1.0 GB" + kAdvice},
        CheckCase{"ExactlyFourTimesPasses",
                  "C:\\Temp",
                  kGigabyte / 4,
                  kOneGigabyteFree,
                  0,
                  {"volume diskfree C:"},
                  std::nullopt},
        CheckCase{"OneByteShortFails",
                  "C:\\Temp",
                  kGigabyte / 4,
                  testsupport::englishReport("1,073,741,823", "  1.0 GB"),
                  0,
                  {"volume diskfree C:"},
                  "C 盘空间不够了：需要大约 1.0 GB，现在只剩 1024.00 MB" + kAdvice},
        CheckCase{"OtherDriveIsCheckedAndNamed",
                  "d:\\temp",
                  314572800,
                  kOneGigabyteFree,
                  0,
                  {"volume diskfree d:"},
                  "D 盘空间不够了：需要大约 1.2 GB，现在只剩 1.0 GB" + kAdvice},
        CheckCase{"NetworkPathChecksAndNamesC",
                  "\\\\server\\share\\temp",
                  314572800,
                  kOneGigabyteFree,
                  0,
                  {"volume diskfree C:"},
                  "C 盘空间不够了：需要大约 1.2 GB，现在只剩 1.0 GB" + kAdvice},
        CheckCase{"ZeroSizeRunsNothing", "C:\\Temp", 0, kOneGigabyteFree, 0, {}, std::nullopt},
        CheckCase{"NegativeSizeRunsNothing", "C:\\Temp", -1, kOneGigabyteFree, 0, {}, std::nullopt},
        CheckCase{"NonZeroExitPasses",
                  "C:\\Temp",
                  314572800,
                  kOneGigabyteFree,
                  1,
                  {"volume diskfree C:"},
                  std::nullopt},
        CheckCase{"DotGroupedReportPasses",
                  "C:\\Temp",
                  314572800,
                  "Gesamtanzahl freier Bytes       :  81.910.054.912 ( 76,3 GB)\r\n",
                  0,
                  {"volume diskfree C:"},
                  std::nullopt},
        CheckCase{"AbsurdSizeDoesNotOverflowIntoAPass",
                  "C:\\Temp",
                  std::numeric_limits<qint64>::max() / 2,
                  kOneGigabyteFree,
                  0,
                  {"volume diskfree C:"},
                  "C 盘空间不够了：需要大约 8589934592.0 GB，现在只剩 1.0 GB" + kAdvice}));

TEST_F(DiskSpaceTest, ToolThatCannotRunIsLoggedAndPasses) {
  QTemporaryDir emptyPath;
  // With only an empty folder on PATH, fsutil cannot be found, which is a different failure from a
  // tool that runs and returns an error code.
  env.set("PATH", QFile::encodeName(emptyPath.path()));
  WindowsSystemTools tools;
  DiskSpace diskSpace(tools);

  EXPECT_EQ(check(diskSpace, "C:\\Temp", 314572800), std::nullopt);
  const QStringList lines = logLines();
  // Must be an ASSERT, because the next check reads lines[0].
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(" [WARN] 查磁盘剩余空间失败，跳过预检: Exception: 无法启动 fsutil"))
      << lines[0].toStdString();
}

TEST_F(DiskSpaceTest, PlatformBackendReadsThisMachinesDisk) {
  QTemporaryDir dir;
  DiskSpace diskSpace;

  EXPECT_EQ(check(diskSpace, dir.path(), 1), std::nullopt);
  // An eighth of the maximum times four is 2^62 - 4 bytes, which still fits in qint64 and shows as
  // 4294967296.0 GB. The free space differs between machines, so only the text before it is
  // compared.
  const std::optional<QString> message =
      check(diskSpace, dir.path(), std::numeric_limits<qint64>::max() / 8);
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->startsWith("C 盘空间不够了：需要大约 4294967296.0 GB，现在只剩 "))
      << message->toStdString();
  EXPECT_FALSE(warned());
}

TEST_F(DiskSpaceTest, UnreadableFolderIsLoggedAndPasses) {
  PosixSystemTools tools;
  DiskSpace diskSpace(tools);

  // Even one required byte makes the check ask for the free space, so the missing folder is
  // noticed; a size of zero would return before that.
  EXPECT_EQ(check(diskSpace, "/nonexistent/临时", 1), std::nullopt);
  EXPECT_TRUE(logged(
      " [WARN] 查磁盘剩余空间失败，跳过预检: Exception: 无法读取 /nonexistent/临时 的剩余空间"));
}

}  // namespace
}  // namespace launcher
