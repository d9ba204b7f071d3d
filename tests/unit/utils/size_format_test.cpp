/*
 * Pins down the texts shown for file sizes and for estimated download times. Each function has its
 * own table of byte counts and expected strings, and the three tables share one row type. The rows
 * sit on the edges where the unit, the rounding or the wording changes, and they include zero,
 * negative and the largest 64-bit values.
 */
#include "app/utils/size_format.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

constexpr qint64 kMegabyte = 1048576;
constexpr qint64 kGigabyte = 1073741824;

struct SizeCase {
  const char* name;
  qint64 bytes;
  const char* text;
  friend void PrintTo(const SizeCase& row, std::ostream* out) { *out << row.name; }
};

class FormatBytes : public ::testing::TestWithParam<SizeCase> {};
TEST_P(FormatBytes, Text) {
  EXPECT_EQ(formatBytes(GetParam().bytes), QString::fromUtf8(GetParam().text));
}
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatBytes,
    ::testing::Values(SizeCase{"FiveHundredMegabytes", 524288000, "500.00 MB"},
                      SizeCase{"OneAndAHalfGigabytes", 1610612736, "1.5 GB"},
                      SizeCase{"Zero", 0, "未知大小"}, SizeCase{"Negative", -1, "未知大小"},
                      SizeCase{"OneByte", 1, "0.00 MB"},
                      SizeCase{"JustBelowOneGigabyte", kGigabyte - 1, "1024.00 MB"},
                      SizeCase{"OneGigabyte", kGigabyte, "1.0 GB"},
                      SizeCase{"TwelveHundredMegabytesRounded", 1258291200, "1.2 GB"},
                      SizeCase{"ExactHalfRoundsUp", kGigabyte + kGigabyte / 4, "1.3 GB"},
                      SizeCase{"Largest", std::numeric_limits<qint64>::max(), "8589934592.0 GB"}));

class FormatMegabytes : public ::testing::TestWithParam<SizeCase> {};
TEST_P(FormatMegabytes, Text) {
  EXPECT_EQ(formatMegabytes(GetParam().bytes), QString::fromUtf8(GetParam().text));
}
// Stays in megabytes at any size. An eighth of a megabyte is 0.125 and gives 0.13. Half of 0.01 MB
// is 5242.88 bytes, so 5242 rounds down and 5243 rounds up.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatMegabytes,
    ::testing::Values(SizeCase{"Zero", 0, "未知大小"}, SizeCase{"Negative", -kMegabyte, "未知大小"},
                      SizeCase{"OneAndAHalfGigabytes", 1610612736, "1536.00 MB"},
                      SizeCase{"ExactHalfRoundsUp", kMegabyte / 8, "0.13 MB"},
                      SizeCase{"BelowHalfRoundsDown", 5242, "0.00 MB"},
                      SizeCase{"AboveHalfRoundsUp", 5243, "0.01 MB"}));

class EstimateDownloadTime : public ::testing::TestWithParam<SizeCase> {};
TEST_P(EstimateDownloadTime, Text) {
  EXPECT_EQ(estimateDownloadTime(GetParam().bytes), QString::fromUtf8(GetParam().text));
}
// The estimate takes 60 MB per minute and rounds up to whole minutes: 150 MB is 2.5 minutes and
// gives 3. Below 60 MB the text says less than one minute. The largest value must not overflow
// while rounding up: 146601550370.13 becomes 146601550371.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EstimateDownloadTime,
    ::testing::Values(SizeCase{"Zero", 0, "耗时未知"}, SizeCase{"Negative", -1, "耗时未知"},
                      SizeCase{"FiftyNineMegabytes", 59 * kMegabyte, "预计不到 1 分钟"},
                      SizeCase{"JustBelowSixtyMegabytes", 60 * kMegabyte - 1, "预计不到 1 分钟"},
                      SizeCase{"SixtyMegabytes", 60 * kMegabyte, "预计 1 分钟"},
                      SizeCase{"OneByteMoreRoundsUp", 60 * kMegabyte + 1, "预计 2 分钟"},
                      SizeCase{"SixtyOneMegabytes", 61 * kMegabyte, "预计 2 分钟"},
                      SizeCase{"HundredFiftyMegabytes", 150 * kMegabyte, "预计 3 分钟"},
                      SizeCase{"Largest", std::numeric_limits<qint64>::max(),
                               "预计 146601550371 分钟"}));

}  // namespace
}  // namespace launcher
