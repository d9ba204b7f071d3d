/*
 * Checks how the per-user data folder is chosen from environment variables, and how paths are
 * joined.
 */
#include "app/platform/folders.h"

#include <gtest/gtest.h>

#include "tests/support/temp_environment.h"
#include "tests/support/qt_printers.h"

namespace launcher::folders {
namespace {

struct BaseCase {
  const char* name;
  std::optional<QByteArray> localAppData, userProfile, xdgDataHome, home;
  QString expected;  // empty: no folder
  friend void PrintTo(const BaseCase& row, std::ostream* out) { *out << row.name; }
};

class LocalBase : public ::testing::TestWithParam<BaseCase> {};

// Every row sets or clears all four variables, so values from the machine running the test cannot
// decide the result. The order is LOCALAPPDATA, USERPROFILE, XDG_DATA_HOME, HOME, and with none of
// them set the lookup throws.
TEST_P(LocalBase, PicksTheFirstVariableSet) {
  testsupport::TempEnvironment env;
  env.set("LOCALAPPDATA", GetParam().localAppData);
  env.set("USERPROFILE", GetParam().userProfile);
  env.set("XDG_DATA_HOME", GetParam().xdgDataHome);
  env.set("HOME", GetParam().home);
  if (GetParam().expected.isEmpty()) {
    EXPECT_THROW(localBase(), FolderUnavailable);
  } else {
    EXPECT_EQ(localBase(), GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalBase,
    ::testing::Values(BaseCase{"LocalAppData", "/l", "/p", "/x", "/h", "/l"},
                      BaseCase{"UserProfile", std::nullopt, "/p", "/x", "/h", "/p/AppData/Local"},
                      BaseCase{"EmptyCountsAsUnset", "", "/p", std::nullopt, std::nullopt, "/p/AppData/Local"},
                      BaseCase{"XdgDataHome", std::nullopt, std::nullopt, "/x", "/h", "/x"},
                      BaseCase{"Home", std::nullopt, std::nullopt, std::nullopt, "/h", "/h/.local/share"},
                      BaseCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A trailing slash on the first part is reused, not doubled.
TEST(FoldersJoin, AddsOneSeparator) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
}

}  // namespace
}  // namespace launcher::folders
