/*
 * Checks that a file lock shuts out a second holder until its owner is destroyed, and that
 * contention and failure are told apart.
 */
#include "app/platform/file_lock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

TEST(FileLockTest, ExclusiveWhileHeldAndFreedWithItsOwner) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/x.lock";
  auto first = std::make_unique<FileLock>();
  ASSERT_EQ(first->tryAcquire(path), FileLock::Outcome::acquired);
  EXPECT_TRUE(first->held());

  FileLock second;
  EXPECT_EQ(second.tryAcquire(path), FileLock::Outcome::heldElsewhere);
  EXPECT_FALSE(second.held());
  // Contention is an ordinary outcome, so it leaves no error text.
  EXPECT_TRUE(second.error().isEmpty());

  // Destroying the owner releases the lock, and the same `second` object can then try again.
  first.reset();
  EXPECT_EQ(second.tryAcquire(path), FileLock::Outcome::acquired);
}

TEST(FileLockTest, UnopenablePathFailsWithAReason) {
  QTemporaryDir dir;
  FileLock lock;
  EXPECT_EQ(lock.tryAcquire(dir.path() + "/missing/x.lock"), FileLock::Outcome::failed);
  EXPECT_TRUE(lock.error().contains("x.lock"));
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace launcher
