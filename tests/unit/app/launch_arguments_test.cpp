/*
 * Runs LaunchArguments::parse over a table of argument lists and compares the update mode and the
 * process id to wait for.
 */
#include "app/launch_arguments.h"

#include <gtest/gtest.h>
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

struct ArgumentsCase {
  const char* name;
  QStringList arguments;
  bool updateMode;
  // Empty when no usable process id was given.
  std::optional<qint64> waitPid;
  friend void PrintTo(const ArgumentsCase& row, std::ostream* out) { *out << row.name; }
};

class LaunchArgumentsParse : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(LaunchArgumentsParse, Decides) {
  const LaunchArguments parsed = LaunchArguments::parse(GetParam().arguments);
  EXPECT_EQ(parsed.updateMode, GetParam().updateMode);
  EXPECT_EQ(parsed.waitPid, GetParam().waitPid);
}

// Update mode needs both an exact "--update" and a positive decimal pid, in either order;
// "--update" alone yields false. A pid counts without "--update" too. An unusable value is skipped
// and does not clear an earlier one: 12 then "abc" keeps 12, while 12 then 34 gives 34. Zero,
// negative, empty and hexadecimal values all count as no pid.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchArgumentsParse,
    ::testing::Values(
        ArgumentsCase{"Nothing", {}, false, std::nullopt},
        ArgumentsCase{"UpdateWithPid", {"--update", "--wait-pid=4321"}, true, 4321},
        ArgumentsCase{"PidFirst", {"--wait-pid=4321", "--update"}, true, 4321},
        ArgumentsCase{"UpdateAlone", {"--update"}, false, std::nullopt},
        ArgumentsCase{"ZeroPidIsNoPid", {"--update", "--wait-pid=0"}, false, std::nullopt},
        ArgumentsCase{"NegativePid", {"--update", "--wait-pid=-5"}, false, std::nullopt},
        ArgumentsCase{"PidWithoutUpdate", {"--wait-pid=1234"}, false, 1234},
        ArgumentsCase{"InvalidLaterKeepsEarlier", {"--wait-pid=12", "--wait-pid=abc", "--update"}, true, 12},
        ArgumentsCase{"LaterValidReplaces", {"--wait-pid=12", "--wait-pid=34"}, false, 34},
        ArgumentsCase{"EmptyValue", {"--wait-pid=", "--update"}, false, std::nullopt},
        ArgumentsCase{"HexIsNotDecimal", {"--wait-pid=0x10", "--update"}, false, std::nullopt},
        ArgumentsCase{"UpdateMustMatchExactly", {"--update=1", "--UPDATE", "--wait-pid=7"}, false, 7},
        ArgumentsCase{"ApiIgnoredHere", {"--api=https://a.example", "--wait-pid=9"}, false, 9}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
