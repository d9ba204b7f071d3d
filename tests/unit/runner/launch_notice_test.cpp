/*
 * Checks which launch notices yield an application name: a table runs through identifiers and
 * payloads for copied data, and a plain test covers null data, messages without a payload and the
 * tick counter.
 */
#include "runner/launch_notice.h"

#include <gtest/gtest.h>

#include "tests/support/qt_printers.h"

namespace launchnotice {
namespace {

// A reported value of nullopt means the notice is ignored. The bytes are a std::string so that
// they can hold zeros, and PrintTo shows the case name in place of them.
struct CopyDataCase {
  const char* name;
  std::uint64_t id;
  std::string bytes;
  std::optional<std::string> reported;
  friend void PrintTo(const CopyDataCase& c, std::ostream* out) { *out << c.name; }
};

class CopyDataTest : public ::testing::TestWithParam<CopyDataCase> {};

TEST_P(CopyDataTest, ReportsTheBytesAsTheyAreWithOneTrailingZeroDropped) {
  const CopyDataCase& c = GetParam();
  EXPECT_EQ(nameFromCopyData(c.id, c.bytes.data(), c.bytes.size()), c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, CopyDataTest,
    ::testing::Values(CopyDataCase{"plain_name", 0x8001, "pellamy", "pellamy"},
                      CopyDataCase{"one_trailing_zero", 0x8001, std::string("pellamy\0", 8), "pellamy"},
                      CopyDataCase{"two_trailing_zeros_keep_one", 0x8001, std::string("pellamy\0\0", 9),
                                   std::string("pellamy\0", 8)},
                      CopyDataCase{"bytes_are_not_converted", 0x8001, "\xe6\x94\xb6", "\xe6\x94\xb6"},
                      CopyDataCase{"other_identifier", 0x8000, "pellamy", std::nullopt},
                      // A 64-bit ULONG_PTR whose low half is the identifier is still another one.
                      CopyDataCase{"identifier_above_32_bits", 0x1'0000'8001, "pellamy", std::nullopt},
                      CopyDataCase{"empty_payload", 0x8001, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchNoticeTest, NullDataAndOtherMessagesReportNothing) {
  // The length claims seven bytes, so the null pointer has to be caught on its own.
  EXPECT_EQ(nameFromCopyData(0x8001, nullptr, 7), std::nullopt);
  EXPECT_EQ(nameFromMessage(0x8001), "Tarvo");
  EXPECT_EQ(nameFromMessage(0x8002), std::nullopt);
  const std::int64_t first = tickCountMs();
  // Two calls within one millisecond may return the same value, so equality is allowed.
  EXPECT_GE(tickCountMs(), first);
  EXPECT_GT(first, 0);
}

}  // namespace
}  // namespace launchnotice
