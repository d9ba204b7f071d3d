/*
 * Exercises the launcher's log through its static calls and checks the resulting file on disk. The
 * first tests fix the shape of a line and of an error that carries an exception and a stack. The
 * parameterised tests prepare a log of a chosen size and show when it is moved to ".old". The last
 * group puts obstacles in the way and expects logging to switch itself off instead of failing the
 * caller. That switch and the rotation decision belong to the process, so each test relies on the
 * fixture for a fresh start.
 */
#include "app/utils/launcher_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/platform/failure.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

class LogTest : public testsupport::LauncherFixture {
 protected:
  QString logDir() const { return env.launcherRoot() + "/logs"; }

  // Creates the log folder first, whatever path is given, because opening a file does not create
  // its folder. The data reaches the disk when the local QFile is destroyed, so a size read after
  // the call is complete. A failed ASSERT here leaves this helper but not the test that called it.
  void writeFile(const QString& path, qint64 size, char fill) {
    QDir().mkpath(logDir());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, fill));
  }
};

TEST_F(LogTest, LinesHaveTimestampLevelAndMessage) {
  Log::i("启动");
  Log::w("注意");
  Log::e("失败");
  const QStringList lines = testsupport::readLines(logFile());
  ASSERT_EQ(lines.size(), 3);
  const QRegularExpression shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3,6} \[(INFO|WARN|ERROR)\] .+$)");
  for (const QString& line : lines) EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
  EXPECT_TRUE(lines[0].endsWith(" [INFO] 启动"));
  EXPECT_TRUE(lines[1].endsWith(" [WARN] 注意"));
  EXPECT_TRUE(lines[2].endsWith(" [ERROR] 失败"));  // no " | " without an error
}

TEST_F(LogTest, ErrorWithCauseAndStackWritesTwoEntries) {
  Log::e("下载失败", std::make_exception_ptr(Failure("磁盘已满")), QString("#0 frame\n#1 frame"));
  const QStringList lines = testsupport::readLines(logFile());
  ASSERT_EQ(lines.size(), 3);  // the stack's second line has no timestamp of its own
  EXPECT_TRUE(lines[0].endsWith(" [ERROR] 下载失败 | Exception: 磁盘已满"));
  EXPECT_TRUE(lines[1].endsWith(" [ERROR] #0 frame"));
  EXPECT_EQ(lines[2], "#1 frame");
}

struct RotationCase {
  const char* name;
  qint64 existingSize;
  bool rotated;
  friend void PrintTo(const RotationCase& row, std::ostream* out) { *out << row.name; }
};

class Rotation : public LogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(Rotation, HappensOnlyAboveTheThresholdAtTheFirstWrite) {
  writeFile(logFile(), GetParam().existingSize, 'a');
  writeFile(logFile() + ".old", 10, 'o');

  Log::i("第一行");
  Log::i("第二行");

  QFile current(logFile());
  QFile old(logFile() + ".old");
  if (GetParam().rotated) {
    // In the 600000 case the 10-byte ".old" written above has become 600000 bytes, so the earlier
    // backup is replaced, not appended to. Two lines in the current file show that the second
    // write did not rotate again.
    EXPECT_EQ(old.size(), GetParam().existingSize);
    const QStringList lines = testsupport::readLines(logFile());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("第一行"));
  } else {
    EXPECT_EQ(old.size(), 10);
    EXPECT_GT(current.size(), GetParam().existingSize);
  }
}

// The limit is strict: 524288 bytes stay in place and 524289 are rotated.
INSTANTIATE_TEST_SUITE_P(Threshold, Rotation,
                         ::testing::Values(RotationCase{"Exactly524288NotRotated", 524288, false},
                                           RotationCase{"Above524288Rotated", 524289, true},
                                           RotationCase{"Large600000ReplacesOld", 600000, true},
                                           RotationCase{"SmallNotRotated", 100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, GrowsPastTheThresholdWithinOneProcess) {
  // The file starts 8 bytes short of the limit, so the check at the first write keeps it. That
  // line's timestamp alone is longer than 8 bytes, so the second write already meets a file above
  // the limit.
  writeFile(logFile(), 524280, 'a');
  Log::i("一");
  Log::i(QString(100, 'x'));  // now above the threshold, but a run stays in one file
  EXPECT_FALSE(QFile::exists(logFile() + ".old"));
  EXPECT_GT(QFile(logFile()).size(), Log::kRotateAbove);
}

TEST_F(LogTest, FolderBlockedByAFileSwitchesLoggingOff) {
  QDir().mkpath(env.launcherRoot());
  QFile blocker(logDir());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.write("not a folder");
  blocker.close();

  Log::i("丢弃");
  EXPECT_TRUE(Log::_disabled());
  // Still off once the obstacle is gone: the decision holds for the whole process.
  QFile::remove(logDir());
  Log::i("仍然丢弃");
  EXPECT_FALSE(QFile::exists(logFile()));
}

TEST_F(LogTest, NoBaseFolderSwitchesLoggingOffQuietly) {
  for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "HOME"}) env.set(name, std::nullopt);
  Log::i("无处可写");
  EXPECT_TRUE(Log::_disabled());
}

TEST_F(LogTest, FailedAppendSwitchesLoggingOff) {
  // This write has to succeed, so that the later failure hits a log already in use and not its
  // first opening.
  Log::i("第一行");
  ASSERT_TRUE(QFile::exists(logFile()));
  // Replace the file by a folder: the next append cannot open it.
  QFile::remove(logFile());
  QDir().mkpath(logFile());
  Log::i("写不进去");
  EXPECT_TRUE(Log::_disabled());
}

}  // namespace
}  // namespace launcher
