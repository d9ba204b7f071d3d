/*
 * Checks that a library bound at run time is mapped only once it is used, and that a failed open
 * or lookup throws a Failure naming what was absent.
 */
#include "app/platform/runtime_library.h"

#include <gtest/gtest.h>

#include "app/platform/failure.h"
#include "app/platform/zip_library.h"
#include "tests/support/mapped_library.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

using testsupport::isMapped;

// Gives an empty string when the action throws no Failure, so the callers' contains() checks then
// fail; other exception types pass through.
QString failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return {};
}

TEST(RuntimeLibraryTest, IsOpenedAtItsFirstUseNotAtTheStart) {
  // This program calls libzip only through the runtime binding, so nothing mapped it at start.
  const QString zip = QStringLiteral(LAUNCHER_ZIP_LIBRARY_FILE);
  // Must come before the first libzip() call, which may map the library.
  EXPECT_FALSE(isMapped(zip));
  zip_error_t error;
  libzip().zip_error_init(&error);
  libzip().zip_error_set(&error, ZIP_ER_NOZIP, 0);
  EXPECT_EQ(libzip().zip_error_code_zip(&error), ZIP_ER_NOZIP);
  libzip().zip_error_fini(&error);
  EXPECT_TRUE(isMapped(zip));
}

TEST(RuntimeLibraryTest, AMissingLibraryOrFunctionIsAFailureThatNamesIt) {
  EXPECT_TRUE(failureOf([] {
                RuntimeLibrary("libpellamy-absent.so.7");
              }).contains("libpellamy-absent.so.7"));
  const QString missing = failureOf([] {
    RuntimeLibrary library(QStringLiteral(LAUNCHER_ZIP_LIBRARY_FILE));
    library.function("zip_pellamy_absent");
  });
  EXPECT_TRUE(missing.contains("zip_pellamy_absent")) << missing.toStdString();
  // Only the part before the first dot is compared: "libzip.so.5" would be cut to "libzip".
  EXPECT_TRUE(missing.contains(QStringLiteral(LAUNCHER_ZIP_LIBRARY_FILE).section('.', 0, 0)))
      << missing.toStdString();
}

}  // namespace
}  // namespace launcher
