/*
 * Feeds ProgressThrottle running byte counts with elapsed times and compares what it returns with
 * the report due, or with nullopt when it is too soon. A row builds one throttle and sends its
 * steps through it in order, since the speed of a later report depends on the one before.
 */
#include "app/services/progress_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace launcher {

// Stands outside the unnamed namespace, where gtest's argument-dependent lookup can find it; a
// failed comparison then prints the numbers instead of raw bytes.
void PrintTo(const DownloadProgress& p, std::ostream* out) {
  *out << p.progress << " " << p.downloadedBytes << "/" << p.totalBytes << " @" << p.speed;
}

namespace {

using namespace std::chrono_literals;

struct Step {
  // A running count that includes the resumed part, not the bytes since the last step.
  qint64 counted;
  qint64 elapsedMs;  // since the previous report, or the start
  std::optional<DownloadProgress> expected;
};

struct ThrottleRow {
  const char* name;
  // Zero stands for an unknown size, which gives a fraction of 0.
  qint64 total;
  qint64 start;
  std::vector<Step> steps;
  friend void PrintTo(const ThrottleRow& row, std::ostream* out) { *out << row.name; }
};

DownloadProgress at(double fraction, qint64 counted, qint64 total, double speed) {
  return DownloadProgress(DownloadStatus::downloading, fraction, counted, total, speed);
}

class ProgressThrottleTest : public ::testing::TestWithParam<ThrottleRow> {};

// Every row reports at most once per 500 ms.
TEST_P(ProgressThrottleTest, ReportsAsTheRowSays) {
  ProgressThrottle throttle(500ms, GetParam().total, GetParam().start);
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(::testing::Message()
                 << step.counted << " bytes after " << step.elapsedMs << " ms");
    EXPECT_EQ(throttle.onReceived(step.counted, step.elapsedMs), step.expected);
  }
}

// Speed is the bytes gained since the last report, per second: the last row gains 300 - 100 = 200
// bytes in 500 ms, so 400, where counting from the skipped 200 would give 200.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressThrottleTest,
    ::testing::Values(
        ThrottleRow{
            "one_ms_short_of_the_interval_is_too_soon", 1000, 0, {{100, 499, std::nullopt}}},
        ThrottleRow{"exactly_the_interval_reports_the_speed_over_it",
                    1000,
                    0,
                    {{100, 500, at(0.1, 100, 1000, 200)}}},
        ThrottleRow{
            "the_total_is_reported_at_once", 1000, 0, {{1000, 10, at(1.0, 1000, 1000, 100000)}}},
        ThrottleRow{"the_total_with_no_time_passed_has_no_speed",
                    1000,
                    0,
                    {{1000, 0, at(1.0, 1000, 1000, 0)}}},
        ThrottleRow{"an_unknown_total_is_never_reached_and_has_no_fraction",
                    0,
                    0,
                    {{5000, 499, std::nullopt}, {5000, 500, at(0, 5000, 0, 10000)}}},
        ThrottleRow{"a_resumed_part_is_left_out_of_the_speed",
                    1000,
                    400,
                    {{500, 500, at(0.5, 500, 1000, 200)}}},
        ThrottleRow{"the_speed_counts_from_the_previous_report_not_a_skipped_call",
                    1000,
                    0,
                    {{100, 500, at(0.1, 100, 1000, 200)},
                     {200, 100, std::nullopt},
                     {300, 500, at(0.3, 300, 1000, 400)}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
