/*
 * Checks how VersionCacheService compares versions and keeps the result of an update check. The
 * first two tests call its static parse and compare functions with tables; the others run on a
 * fixture with a preferences file in a temporary folder and a fake clock. A saved check is JSON
 * text under one key of the store, so tests can also plant a text of their own there. Age is
 * produced by setting the clock, not by waiting.
 */
#include "app/services/version_cache_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/platform/failure.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

constexpr qint64 kHourMs = 3'600'000;

// ---- the version rule ----------------------------------------------------------------------

TEST(VersionRuleTest, SplitsIntoNumericComponentsWithTheBuildNumberLast) {
  struct Row {
    const char* text;
    QList<qint64> parts;
  };
  const Row rows[] = {
      {"1.2.3", {1, 2, 3}},
      {"v1.2", {1, 2}},
      {"V2", {2}},
      {"  1.2 \t", {1, 2}},
      {" v3.4 ", {3, 4}},
      {"1.2.x", {1, 2, 0}},
      {"", {0}},
      {"1.2.3+4", {1, 2, 3, 4}},
      {"1.2+5", {1, 2, 5}},
      {"1.2.3+", {1, 2, 3, 0}},
      {"1.2.3+abc", {1, 2, 3, 0}},
      {"1+2+3", {1, 2}},
      {"vv1", {0}},
      {"1..2", {1, 0, 2}},
      {"-1.2", {0, 2}},
      {"99999999999999999999.1", {0, 1}},
      {"2.1.0+7", {2, 1, 0, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(VersionCacheService::_parseVersion(QString::fromUtf8(row.text)), row.parts);
  }
}

TEST(VersionRuleTest, ComparesComponentWiseWithMissingOnesAsZero) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  const Row rows[] = {
      {"v1.2", "1.2.0", 0},     {"V2", "2.0.0", 0},          {"1.2.3+4", "1.2.3", 1},
      {"1.2.3", "1.2.3+4", -1}, {"1.2.3+4", "1.2.3+10", -1}, {"1.2+5", "1.2.5", 0},
      {"1.10", "1.9", 1},       {"1.9", "1.10", -1},         {"", "0.0", 0},
      {"0.0.0", "1.0.0", -1},   {"1.0.4+5", "1.0.4+5", 0},   {"2.1.0+7", "2.1.0", 1},
      {"2.0.0", "2.1.0+7", -1}, {"1.2.x", "1.2", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(VersionCacheService::_compareVersions(row.a, row.b), row.expected);
    EXPECT_EQ(VersionCacheService::_compareVersions(row.b, row.a), -row.expected);
  }
}

// ---- the cache -------------------------------------------------------------------------------

class VersionCacheServiceTest : public ::testing::Test {
 protected:
  QString storePath() const { return dir.path() + "/support/preferences.json"; }

  QTemporaryDir dir;
  testsupport::FakeClock clock;
  // Declared after dir because members are built in this order and storePath() reads dir; service
  // comes last because it is given both store and clock.
  PreferenceStore store{storePath()};
  VersionCacheService service{store, clock};
};

// An update is forced when current lies strictly below the minimum; equal versions pass, and with
// no minimum nothing is forced. The build number counts, so 1.0.0 fails a minimum of 1.0.0+1.
TEST_F(VersionCacheServiceTest, ShouldForceUpdateOnlyBelowAGivenMinimum) {
  struct Row {
    const char* current;
    std::optional<QString> minimum;
    bool expected;
  };
  const Row rows[] = {
      {"0.0.0", QStringLiteral("1.0.0"), true},
      {"1.0.0", QStringLiteral("1.0.0"), false},
      {"1.0.0", QStringLiteral("1.1.0"), true},
      {"1.2.0", QStringLiteral("1.1.0"), false},
      {"1.0.0", QStringLiteral("1.0.0+1"), true},
      {"1.0.0+3", QStringLiteral("1.0.0"), false},
      {"0.0.0", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.current) + " vs " + row.minimum.value_or("none").toStdString());
    EXPECT_EQ(service.shouldForceUpdate(row.current, row.minimum), row.expected);
  }
}

TEST_F(VersionCacheServiceTest, SavesCompactJsonWithKeysInOrderAndNowAsTimestamp) {
  service.saveVersionInfo("2.1.0", true, QStringLiteral("1.1.0"));
  const qint64 now = clock.nowMs();
  // The stored text is compared whole, so key order, the lack of spaces and an explicit null for
  // no minimum are part of the format.
  EXPECT_EQ(
      store.getString("version_cache"),
      QStringLiteral(
          R"({"latestVersion":"2.1.0","forceUpdate":true,"minSupportedVersion":"1.1.0","timestamp":%1})")
          .arg(now));

  service.saveVersionInfo("2.2.0", false, std::nullopt);
  EXPECT_EQ(
      store.getString("version_cache"),
      QStringLiteral(
          R"({"latestVersion":"2.2.0","forceUpdate":false,"minSupportedVersion":null,"timestamp":%1})")
          .arg(now));
  // It went to the file, not only to memory.
  EXPECT_EQ(PreferenceStore(storePath()).getString("version_cache"),
            store.getString("version_cache"));
}

TEST_F(VersionCacheServiceTest, ReadsBackWhatItSaved) {
  EXPECT_FALSE(service.getVersionCache().has_value());
  service.saveVersionInfo("2.1.0", true, QStringLiteral("1.1.0"));
  const auto cache = service.getVersionCache();
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->latestVersion, "2.1.0");
  EXPECT_TRUE(cache->forceUpdate);
  EXPECT_EQ(cache->minSupportedVersion, "1.1.0");
  EXPECT_EQ(cache->timestamp, clock.now());
  // QDateTime compares instants, so an equal timestamp could still carry another time spec; hence
  // the separate check for local time.
  EXPECT_EQ(cache->timestamp.timeSpec(), Qt::LocalTime);
  EXPECT_FALSE(cache->isExpired());
}

TEST_F(VersionCacheServiceTest, LeavesOtherPreferencesAlone) {
  ASSERT_TRUE(store.setString("pellamy_version", "2.0.0+3"));
  service.saveVersionInfo("2.1.0", false, std::nullopt);
  EXPECT_EQ(store.getString("pellamy_version"), "2.0.0+3");
}

// The offline rule as the state holder applies it.
bool offlineBlocked(const VersionCacheService& service, const QString& installed) {
  const auto cache = service.getVersionCache();
  // The cache is tested before it is dereferenced. A missing or expired one blocks nothing, and
  // its forceUpdate flag is not consulted.
  return cache && !cache->isExpired() &&
         service.shouldForceUpdate(installed, cache->minSupportedVersion);
}

// The limit itself still counts as fresh: 24 hours are 86,400,000 ms, and expiry starts at
// 86,400,001. A timestamp in the future gives a negative age and is not expired.
TEST_F(VersionCacheServiceTest, TheCacheBlocksForADayAndNoLonger) {
  struct Row {
    const char* name;
    qint64 ageMs;  // how long ago the check was saved; negative: in the future
    bool expired;
    bool blocks;  // installed 1.0.0 against a cached minimum of 1.1.0
  };
  const Row rows[] = {
      {"just saved", 0, false, true},
      {"23 hours", 23 * kHourMs, false, true},
      {"exactly 24 hours", 24 * kHourMs, false, true},
      {"24 hours and 1 ms", 24 * kHourMs + 1, true, false},
      {"25 hours", 25 * kHourMs, true, false},
      {"a week", 7 * 24 * kHourMs, true, false},
      {"1 hour in the future", -kHourMs, false, true},
      {"a year in the future", -365 * 24 * kHourMs, false, true},
  };
  // Taken before the loop, because the rows move the clock and the next one has to start from the
  // same instant.
  const QDateTime savedAt = clock.now();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clock.set(savedAt);
    service.saveVersionInfo("1.2.0", false, QStringLiteral("1.1.0"));
    clock.set(savedAt.addMSecs(row.ageMs));
    const auto cache = service.getVersionCache();
    ASSERT_TRUE(cache.has_value());
    // Both forms have to follow the fake clock; if the one without an argument read the real time,
    // its result would not change from row to row.
    EXPECT_EQ(cache->isExpired(), row.expired);
    EXPECT_EQ(cache->isExpired(clock), row.expired);
    EXPECT_EQ(offlineBlocked(service, "1.0.0"), row.blocks);
    // Whatever its age, the cache never blocks a version at or above the minimum.
    EXPECT_FALSE(offlineBlocked(service, "1.1.0"));
  }
}

TEST_F(VersionCacheServiceTest, ACacheWithoutMinimumNeverBlocks) {
  service.saveVersionInfo("9.0.0", true, std::nullopt);
  EXPECT_FALSE(offlineBlocked(service, "0.0.0"));
}

// The values fail on syntax, on a top level that is not an object, on a key that is absent or of
// the wrong type, or on a timestamp outside the range. 18446744073709551615 is the largest
// unsigned 64-bit number and would turn into -1, a valid time, if it were cast to signed.
TEST_F(VersionCacheServiceTest, BadStoredValuesReadAsNoCacheAndStayInTheStore) {
  const char* const values[] = {
      "not json",
      "",
      "[1,2]",
      R"("text")",
      "{}",
      R"({"latestVersion":2,"forceUpdate":false,"timestamp":1})",
      R"({"forceUpdate":false,"timestamp":1})",
      R"({"latestVersion":"2.1.0","forceUpdate":"true","timestamp":1})",
      R"({"latestVersion":"2.1.0","timestamp":1})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"minSupportedVersion":5,"timestamp":1})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"minSupportedVersion":"1.0","timestamp":"1"})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"minSupportedVersion":"1.0","timestamp":1.5})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"minSupportedVersion":"1.0"})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"timestamp":8640000000000001})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"timestamp":-8640000000000001})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"timestamp":18446744073709551615})",
      R"({"latestVersion":"2.1.0","forceUpdate":false,"timestamp":1e30})",
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(store.setString("version_cache", QString::fromUtf8(value)));
    EXPECT_FALSE(service.getVersionCache().has_value());
    // Reading must not delete or rewrite the bad text; the second store, opened on the same path,
    // shows that it is still on disk too.
    EXPECT_EQ(store.getString("version_cache"), QString::fromUtf8(value));
    EXPECT_EQ(PreferenceStore(storePath()).getString("version_cache"), QString::fromUtf8(value));
  }
}

TEST_F(VersionCacheServiceTest, AValueThatIsNotTextReadsAsNoCache) {
  QDir().mkpath(dir.path() + "/other");
  const QString path = dir.path() + "/other/preferences.json";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Written by hand, since setString() stores text and this case needs an object as the value.
  file.write(R"({"version_cache": {"latestVersion": "2.1.0"}})");
  file.close();
  PreferenceStore other(path);
  EXPECT_FALSE(VersionCacheService(other, clock).getVersionCache().has_value());
}

TEST_F(VersionCacheServiceTest, AcceptsTheEdgesOfTheDateRangeAndAnAbsentMinimum) {
  // The limits are 100,000,000 days of 86,400,000 ms either way and are themselves accepted; one
  // ms further is refused in the test of bad values. The casts give the list one element type,
  // without which the loop could not deduce it.
  for (const qint64 stamp :
       {qint64(8'640'000'000'000'000), qint64(-8'640'000'000'000'000), qint64(0)}) {
    SCOPED_TRACE(stamp);
    ASSERT_TRUE(store.setString(
        "version_cache",
        QStringLiteral(R"({"latestVersion":"2.1.0","forceUpdate":false,"timestamp":%1})")
            .arg(stamp)));
    const auto cache = service.getVersionCache();
    ASSERT_TRUE(cache.has_value());
    EXPECT_FALSE(cache->minSupportedVersion.has_value());
    EXPECT_EQ(cache->timestamp.toMSecsSinceEpoch(), stamp);
  }
}

TEST_F(VersionCacheServiceTest, ExtraKeysDoNotSpoilTheCache) {
  ASSERT_TRUE(store.setString(
      "version_cache",
      R"({"latestVersion":"2.1.0","forceUpdate":true,"minSupportedVersion":null,"timestamp":1,"x":[]})"));
  EXPECT_TRUE(service.getVersionCache().has_value());
}

TEST_F(VersionCacheServiceTest, AStoreThatCannotWriteMakesSavingFail) {
  // The store's folder would have to be where a file already is.
  QFile blocker(dir.path() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  PreferenceStore broken(dir.path() + "/blocked/preferences.json");
  VersionCacheService failing(broken, clock);
  try {
    failing.saveVersionInfo("2.1.0", false, std::nullopt);
    // FAIL() returns from the test, so a save that does not throw cannot slip past the checks in
    // the handler.
    FAIL() << "saving did not fail";
  } catch (const Failure& failure) {
    EXPECT_TRUE(failure.message().contains("版本缓存")) << failure.message().toStdString();
    EXPECT_TRUE(failure.toString().startsWith("Exception: "));
  }
  // The unsaved value must not stay readable from memory after the failure.
  EXPECT_FALSE(failing.getVersionCache().has_value());
}

}  // namespace
}  // namespace launcher
