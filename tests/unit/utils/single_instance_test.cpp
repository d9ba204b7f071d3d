#include "app/utils/single_instance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/platform/file_lock.h"
#include "app/utils/launcher_log.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

using SingleInstanceTest = testsupport::LauncherFixture;

TEST_F(SingleInstanceTest, FirstTakesTheLockAndASecondHolderIsRefused) {
  EXPECT_TRUE(SingleInstance::acquire());
  EXPECT_TRUE(QFile::exists(env.launcherRoot() + "/launcher_pellamy.lock"));

  // flock is per open file, so another handle in this process stands in for another launcher.
  FileLock other;
  EXPECT_EQ(other.tryAcquire(env.launcherRoot() + "/launcher_pellamy.lock"), FileLock::Outcome::heldElsewhere);
  EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(SingleInstanceTest, LockHeldElsewhereLogsAndRefuses) {
  QDir().mkpath(env.launcherRoot());
  FileLock other;
  ASSERT_EQ(other.tryAcquire(env.launcherRoot() + "/launcher_pellamy.lock"), FileLock::Outcome::acquired);

  EXPECT_FALSE(SingleInstance::acquire());
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith("[WARN] 已有启动器实例在运行，本次退出"));
}

TEST_F(SingleInstanceTest, UnusableLockRunsWithoutMutualExclusion) {
  // A folder where the lock file belongs: it can never be opened for writing.
  ASSERT_TRUE(QDir().mkpath(env.launcherRoot() + "/launcher_pellamy.lock"));

  EXPECT_TRUE(SingleInstance::acquire());
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("[WARN] 单实例锁不可用，跳过互斥检查: ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("launcher_pellamy.lock"));
}

TEST_F(SingleInstanceTest, UncreatableFolderRunsWithoutTheLock) {
  // The launcher folder's parent is a file, so neither the folder nor the log can be made.
  QFile blocker(env.root() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  env.set("LOCALAPPDATA", (env.root() + "/blocked").toLocal8Bit());

  EXPECT_TRUE(SingleInstance::acquire());
}

}  // namespace
}  // namespace launcher
