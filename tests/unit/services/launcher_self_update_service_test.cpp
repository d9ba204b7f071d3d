/*
 * Checks how LauncherSelfUpdateService remembers an update across restarts, using two preference
 * entries: the version handed over and the version that failed. settlePending compares the pending
 * version with the running one, 1.0.4+5 here, and either clears the failure or records it as
 * version, bar and milliseconds. _isCoolingDown later reads that record to decide whether an
 * offered version is skipped, and deletes it once it has expired or cannot be read. Time comes
 * from a fake clock, so the limits can be tested to the millisecond.
 */
#include "app/services/launcher_self_update_service.h"

#include <gtest/gtest.h>

#include "app/config/preference_keys.h"
#include "app/services/update_api_client.h"
#include "app/services/update_http_client.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

constexpr qint64 kDayMs = 86'400'000;
const QString kPending = preference_keys::kSelfUpdatePending.text();
const QString kFailed = preference_keys::kSelfUpdateFailed.text();

class SelfUpdateBookkeeping : public testsupport::LauncherFixture {
 protected:
  // Opens a second PreferenceStore on the same path, so the result does not depend on what the
  // fixture's own store holds in memory.
  std::optional<QString> stored(const QString& key) {
    return PreferenceStore(storePath()).getString(key);
  }
  QString storePath() const { return env.root() + "/support/preferences.json"; }
  QString nowMs() const { return QString::number(clock.nowMs()); }
  // The log's lines without their time stamps.
  QStringList entries() const {
    QStringList result;
    // Drops everything up to the first space, which is the time stamp, and leaves the level and
    // the message.
    for (const QString& line : logLines()) result << line.section(QLatin1Char(' '), 1);
    return result;
  }

  // Members are built in the order of declaration and destroyed in reverse. The service takes
  // updates, store and clock, and updates takes api, which takes the HTTP client, so each has to
  // stand above its user.
  testsupport::FakeClock clock;
  PreferenceStore store{storePath()};
  std::unique_ptr<HttpClient> http = createUpdateHttpClient();
  UpdateApiClient api{*http, PackageSignature(std::nullopt)};
  UpdateService updates{api};
  LauncherSelfUpdateService service{
      updates,   store, LauncherSelfUpdateService::_systemProcessRunner(), LauncherIdentity{},
      Timings{}, clock};
};

// What the next start finds after a hand-over.
struct SettleCase {
  const char* name;
  const char* pending;       // nullptr: none
  const char* failedBefore;  // nullptr: none
  const char* returned;      // nullptr: none
  // nullptr means that no failure record may be left.
  const char* failedAfter;   // "<now>" stands for the clock's milliseconds
  const char* logEntry;      // nullptr: nothing logged
  friend void PrintTo(const SettleCase& row, std::ostream* out) { *out << row.name; }
};

class SettlePending : public SelfUpdateBookkeeping,
                      public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettlePending, ComparesThePendingVersionWithTheRunningOne) {
  const SettleCase& row = GetParam();
  if (row.pending) {
    ASSERT_TRUE(store.setString(kPending, row.pending));
  }
  if (row.failedBefore) {
    ASSERT_TRUE(store.setString(kFailed, row.failedBefore));
  }

  const std::optional<QString> result = service.settlePending();

  EXPECT_EQ(result, row.returned ? std::optional<QString>(row.returned) : std::nullopt);
  // The pending entry goes away whatever the outcome, so the same hand-over is not judged again at
  // the following start.
  EXPECT_FALSE(stored(kPending).has_value());
  std::optional<QString> expectedFailed;
  // The test never advances the clock, so the recorded failure time can be compared exactly.
  if (row.failedAfter) expectedFailed = QString(row.failedAfter).replace("<now>", nowMs());
  EXPECT_EQ(stored(kFailed), expectedFailed);
  EXPECT_EQ(entries(), row.logEntry ? QStringList{row.logEntry} : QStringList{});
}

// Versions are compared by meaning, not by text: v1.0.4+5 equals the running 1.0.4+5, yet the log
// keeps the spelling that was stored. A version that took effect also removes an earlier failure
// record. One that did not is returned, and its record replaces the old one, as 1.0.3|1 becomes
// 1.0.5+6|<now>.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettlePending,
    ::testing::Values(
        SettleCase{"NothingPendingLeavesAFailedRecordAlone", nullptr, "1.0.3|5", nullptr, "1.0.3|5",
                   nullptr},
        SettleCase{"OwnVersionTookEffectAndClearsTheFailure", "1.0.4+5", "1.0.4+5|123", nullptr,
                   nullptr, "[INFO] 启动器自更新 1.0.4+5 已生效"},
        SettleCase{"SameVersionWrittenDifferentlyTookEffect", "v1.0.4+5", nullptr, nullptr, nullptr,
                   "[INFO] 启动器自更新 v1.0.4+5 已生效"},
        SettleCase{"NewerVersionDidNotTake", "1.0.5+6", nullptr, "1.0.5+6", "1.0.5+6|<now>",
                   "[WARN] 启动器自更新 1.0.5+6 没装上（当前仍是 1.0.4+5）"},
        SettleCase{"ANewFailureReplacesAnOldOne", "1.0.5+6", "1.0.3|1", "1.0.5+6", "1.0.5+6|<now>",
                   "[WARN] 启动器自更新 1.0.5+6 没装上（当前仍是 1.0.4+5）"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether an offered version is still skipped after it failed to take.
struct CoolDownCase {
  const char* name;
  const char* record;  // nullptr: none; "<t>" stands for the failure time in milliseconds
  // Subtracted from the current time, so -60000 places the failure one minute in the future.
  qint64 failedAgoMs;
  const char* offered;
  bool coolingDown;
  // False when the call must delete the record, and also when there was none to begin with.
  bool recordKept;
  bool expiredLogged;
  friend void PrintTo(const CoolDownCase& row, std::ostream* out) { *out << row.name; }
};

class CoolDown : public SelfUpdateBookkeeping,
                 public ::testing::WithParamInterface<CoolDownCase> {};

TEST_P(CoolDown, SkipsOnlyTheFailedVersionForADay) {
  const CoolDownCase& row = GetParam();
  std::optional<QString> record;
  if (row.record) {
    record = QString(row.record).replace("<t>", QString::number(clock.nowMs() - row.failedAgoMs));
    ASSERT_TRUE(store.setString(kFailed, *record));
  }

  // The call can change the store as well as answer, so the record and the log are checked after
  // it.
  EXPECT_EQ(service._isCoolingDown(store, row.offered), row.coolingDown);

  EXPECT_EQ(stored(kFailed), row.recordKept ? record : std::nullopt);
  const QStringList expectedLog =
      row.expiredLogged ? QStringList{QStringLiteral("[INFO] 启动器自更新 ") + row.offered +
                                      QStringLiteral(" 冷却期已过，再试一次")}
                        : QStringList{};
  EXPECT_EQ(entries(), expectedLog);
}

// The limit is exclusive: one millisecond short of a day still cools down, exactly a day does not.
// Another version is tried at once, but the record stays for the one that failed. A missing build
// number counts as zero, so v1.0.5 matches 1.0.5+0. A record without a readable time is dropped
// silently. A time in the future counts as expired, otherwise a clock that was once set ahead
// could block a version for long. With the lowest qint64 as the time, subtracting it from now
// would overflow, and it must still come out as expired.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoolDown,
    ::testing::Values(
        CoolDownCase{"NoRecord", nullptr, 0, "1.0.5+6", false, false, false},
        CoolDownCase{"SameVersionJustFailed", "1.0.5+6|<t>", 0, "1.0.5+6", true, true, false},
        CoolDownCase{"SameVersionAlmostADayAgo", "1.0.5+6|<t>", kDayMs - 1, "1.0.5+6", true, true,
                     false},
        CoolDownCase{"SameVersionExactlyADayAgo", "1.0.5+6|<t>", kDayMs, "1.0.5+6", false, false,
                     true},
        CoolDownCase{"AnotherVersionIsTried", "1.0.5+6|<t>", 1000, "1.0.6", false, true, false},
        CoolDownCase{"VPrefixEqualsBuildZero", "1.0.5+0|<t>", 1000, "v1.0.5", true, true, false},
        CoolDownCase{"RecordWithoutTime", "1.0.5+6", 0, "1.0.5+6", false, false, false},
        CoolDownCase{"UnreadableTime", "1.0.5+6|gestern", 0, "1.0.5+6", false, false, false},
        CoolDownCase{"TimeInTheFuture", "1.0.5+6|<t>", -60000, "1.0.5+6", false, false, true},
        CoolDownCase{"TimeFarInThePastDoesNotOverflow", "1.0.5+6|-9223372036854775808", 0,
                     "1.0.5+6", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateBookkeeping, AFailureFoundAtStartCoolsThatVersionDownForTheConfiguredTime) {
  ASSERT_TRUE(store.setString(kPending, "1.0.5+6"));
  ASSERT_EQ(service.settlePending(), "1.0.5+6");

  Timings shortCoolDown;
  shortCoolDown.selfUpdateCoolDown = std::chrono::minutes(5);
  // A second service on the same store and clock stands for the next run. It knows of the failure
  // only through the stored record, and its own Timings decide how long that record counts.
  LauncherSelfUpdateService later(updates, store, LauncherSelfUpdateService::_systemProcessRunner(),
                                  LauncherIdentity{}, shortCoolDown, clock);
  // Five minutes are 300000 ms. At 299999 the version is still skipped, and the one millisecond
  // added below ends the wait.
  clock.advanceMs(5 * 60 * 1000 - 1);
  EXPECT_TRUE(later._isCoolingDown(store, "1.0.5+6"));
  // Asking about another version in between must not use up the record, which is why the failed
  // version is asked about again afterwards.
  EXPECT_FALSE(later._isCoolingDown(store, "1.0.6"));
  clock.advanceMs(1);
  EXPECT_FALSE(later._isCoolingDown(store, "1.0.5+6"));
  EXPECT_FALSE(stored(kFailed).has_value());
}

}  // namespace
}  // namespace launcher
