/*
 * Checks the figures and texts derived from one DownloadProgress, with rows placed where a unit
 * changes, a rounding goes up, a value is clamped or the total is unknown.
 */
#include <gtest/gtest.h>

#include "app/models/download_progress.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

// The braces for progress hold the status, the fraction, bytes done, bytes in total and bytes per
// second. An empty eta is expected when the speed or the total is 0, or when nothing is left to
// fetch.
struct TextCase {
  const char* name;
  DownloadProgress progress;
  std::optional<double> determinate;
  QString speed;
  std::optional<QString> eta;
  QString size;
  QString percent;
  friend void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }
};

class DownloadProgressTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(DownloadProgressTexts, ReadsAsShopStaffSeeIt) {
  const TextCase& row = GetParam();
  EXPECT_EQ(row.progress.determinateValue(), row.determinate);
  EXPECT_EQ(row.progress.speedText(), row.speed);
  EXPECT_EQ(row.progress.etaText(), row.eta);
  EXPECT_EQ(row.progress.sizeText(), row.size);
  EXPECT_EQ(row.progress.percentText(), row.percent);
}

constexpr qint64 kMB = 1048576;
const auto downloading = DownloadStatus::downloading;

INSTANTIATE_TEST_SUITE_P(
    Boundaries, DownloadProgressTexts,
    ::testing::Values(
        TextCase{"HalfOfTenMegabytes", {downloading, 0.5, 5242880, 10485760, 0}, 0.5, "0 B/s",
                 std::nullopt, "5.00 MB / 10.00 MB", "50%"},
        TextCase{"ExactlyOneKilobytePerSecond", {downloading, 0.1, 0, 10240, 1024}, 0.1,
                 "1.00 KB/s", "预计还需 10 秒", "0.00 MB / 0.01 MB", "10%"},
        TextCase{"ExactlyOneMegabytePerSecond", {downloading, 0, 0, 60 * kMB, double(kMB)}, 0.0,
                 "1.00 MB/s", "预计还需 1 分钟", "0.00 MB / 60.00 MB", "0%"},
        TextCase{"FractionalBytesPerSecond", {downloading, 0.42, 0, 1000, 512.4}, 0.42, "512 B/s",
                 "预计还需 2 秒", "0.00 MB / 0.00 MB", "42%"},
        TextCase{"JustUnderAMinuteRoundsSecondsUp", {downloading, 0.4, 408, 1000, 10}, 0.4,
                 "10 B/s", "预计还需 60 秒", "0.00 MB / 0.00 MB", "40%"},
        TextCase{"JustOverAMinuteRoundsMinutesUp", {downloading, 0.39, 390, 1000, 10}, 0.39,
                 "10 B/s", "预计还需 2 分钟", "0.00 MB / 0.00 MB", "39%"},
        TextCase{"UnknownTotalIsIndeterminate", {downloading, 0.3, 500, 0, 2048}, std::nullopt,
                 "2.00 KB/s", std::nullopt, "0.00 MB / 0.00 MB", "30%"},
        TextCase{"ProgressAboveOneIsClamped", {downloading, 1.3, 100, 100, 50}, 1.0, "50 B/s",
                 std::nullopt, "0.00 MB / 0.00 MB", "100%"},
        TextCase{"ProgressBelowZeroIsClamped", {downloading, -0.2, 0, 100, 50}, 0.0, "50 B/s",
                 "预计还需 2 秒", "0.00 MB / 0.00 MB", "0%"},
        TextCase{"HalfAPercentRoundsUp", {downloading, 0.125, 0, 100, 0}, 0.125, "0 B/s",
                 std::nullopt, "0.00 MB / 0.00 MB", "13%"}),
    [](const auto& info) { return std::string(info.param.name); });

// (1000 - 400) / 10 is exactly 60 and already reads in minutes, while 59.2 stays in seconds: the
// unit is chosen before rounding.
TEST(DownloadProgressTexts, ExactlySixtySecondsLeftReadsOneMinute) {
  const DownloadProgress progress(DownloadStatus::downloading, 0.4, 400, 1000, 10);
  EXPECT_EQ(progress.etaText(), QStringLiteral("预计还需 1 分钟"));
}

}  // namespace
}  // namespace launcher
