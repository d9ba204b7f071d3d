// The automatic halt: how operators write the rule, when it fires, and what firing does to the
// manifest and to the next check.
#include "tools/update-server/halt_rule.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTemporaryDir>

#include "tests/support/app_packages.h"
#include "tests/support/qt_printers.h"
#include "tools/update-server/halt_watch.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/update_server.h"

namespace updateserver {
namespace {

// Each row is parsed once and checked twice over: field by field, then as the text the rule
// prints. A rule without the address clause gets minAddresses 1, and its printed form leaves the
// clause out.
TEST(HaltRuleTest, ReadsTheOperatorsWordsAndRefusesAnythingElse) {
  struct Row {
    const char* text;
    bool probationOnly;
    double percent;
    int minDevices;
    int minAddresses;
    const char* canonical;
  };
  const Row rows[] = {
      {"probation failures >= 5% of at least 20 devices", true, 5, 20, 1,
       "probation failures >= 5% of at least 20 devices"},
      {"  Failures>=12.5 % of at least 1 device ", false, 12.5, 1, 1, "failures >= 12.5% of at least 1 devices"},
      {"failures >= 100% of at least 3 devices from at least 2 addresses", false, 100, 3, 2,
       "failures >= 100% of at least 3 devices from at least 2 addresses"},
  };
  for (const Row& row : rows) {
    const HaltRule rule = HaltRule::parse(QString::fromUtf8(row.text));
    EXPECT_EQ(rule.probationOnly, row.probationOnly) << row.text;
    EXPECT_DOUBLE_EQ(rule.percent, row.percent) << row.text;
    EXPECT_EQ(rule.minDevices, row.minDevices) << row.text;
    EXPECT_EQ(rule.minAddresses, row.minAddresses) << row.text;
    // The canonical text differs from the input in the second row: outer spaces go,
    // "Failures>=12.5 %" becomes "failures >= 12.5%", and "1 device" becomes "1 devices".
    EXPECT_EQ(rule.text(), QString::fromUtf8(row.canonical));
    EXPECT_EQ(HaltRule::parse(rule.text()).text(), rule.text()) << "what it prints reads back";
  }
  // The refused texts probe one rule each: the operator must be >=, the percentage must be above 0
  // and no more than 100, the device floor cannot be 0, "at least" is required, and nothing may
  // follow the rule.
  for (const char* wrong : {"", "failures > 5% of at least 20 devices", "failures >= 0% of at least 20 devices",
                            "failures >= 101% of at least 20 devices", "failures >= 5% of at least 0 devices",
                            "failures >= 5% of 20 devices", "rollbacks >= 5% of at least 20 devices",
                            "failures >= 5% of at least 20 devices; rm -rf /"}) {
    // ADD_FAILURE is not fatal, so one accepted text does not hide the others.
    try {
      HaltRule::parse(QString::fromUtf8(wrong));
      ADD_FAILURE() << "accepted: " << wrong;
    } catch (const UsageFailure& failure) {
      EXPECT_TRUE(failure.message().contains("probation failures >= 5% of at least 20 devices from at least 3 addresses"))
          << "names an example: " << failure.message().toStdString();
    }
  }
}

TEST(HaltRuleTest, FiresOnlyWhenTheShareAndTheFloorsAreReached) {
  const HaltRule probation = HaltRule::parse("probation failures >= 5% of at least 20 devices");
  const HaltRule guarded = HaltRule::parse("failures >= 5% of at least 20 devices from at least 3 addresses");
  struct Row {
    const char* why;
    // A reference, so both rules must outlive the rows.
    const HaltRule& rule;
    // Three pairs of {devices, addresses}: everyone reporting on the release, those that failed at
    // all, and those that failed on probation or rolled back from it. A probation rule measures
    // the third pair, a plain failures rule the second.
    ReleaseHealth health;
    bool fires;
  };
  const Row rows[] = {
      {"1 of 20 is exactly 5%", probation, {{20, 20}, {1, 1}, {1, 1}}, true},
      {"1 of 21 is below 5%", probation, {{21, 21}, {1, 1}, {1, 1}}, false},
      {"too few devices yet, however bad", probation, {{19, 19}, {19, 19}, {19, 19}}, false},
      {"failures after probation do not count for a probation rule", probation, {{20, 20}, {10, 10}, {0, 0}}, false},
      {"but they do for a failures rule", guarded, {{20, 20}, {10, 10}, {0, 0}}, true},
      {"ten devices from two addresses are not enough for the guarded rule", guarded, {{20, 20}, {10, 2}, {10, 2}}, false},
      {"from three they are", guarded, {{20, 20}, {10, 3}, {10, 3}}, true},
      {"nothing failing", probation, {{500, 80}, {0, 0}, {0, 0}}, false},
  };
  // The share is inclusive: 1 of 20 is 5% and fires, 1 of 21 is about 4.8% and does not. The
  // device floor counts all reporting devices, but the address floor counts the addresses of the
  // failing ones: {20, 20} with {10, 2} stays quiet under a floor of 3.
  for (const Row& row : rows) EXPECT_EQ(row.rule.verdict(row.health).has_value(), row.fires) << row.why;

  // The three pairs differ so the message shows which was used: 2 of 40 is the 5% of the third
  // pair, where the second would have given 3 of 40, or 7.5%.
  const auto said = probation.verdict({{40, 30}, {3, 2}, {2, 2}});
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "halt: 2 of 40 devices (5%) failed while it was on probation or rolled back from it, "
                   "reported from 2 addresses; rule: probation failures >= 5% of at least 20 devices");
}

// A root with a 1.0.0 everyone has and a staged 1.1.0, and what the store would say about each.
class HaltWatchTest : public ::testing::Test {
 protected:
  // 1.1.0 is published last because staged() takes the last release of the manifest.
  void SetUp() override {
    for (const char* version : {"1.0.0", "1.1.0"}) {
      const QString package = dir.filePath(QStringLiteral("pellamy-%1.zip").arg(version));
      testsupport::writePackageOfSize(package, 1000, 1);
      PublishOptions o;
      o.root = root();
      o.targetApp = kTargetPellamy;
      o.version = version;
      o.packagePath = package;
      o.rolloutPercent = QString(version) == "1.1.0" ? 10 : 100;
      publish(o);
    }
  }
  QString root() const { return dir.filePath("releases"); }
  // The health callback reads the map each time it is called, so a test can change the numbers
  // between reports to one watch. A release with no entry gets a default ReleaseHealth. Both
  // callbacks capture the fixture, which must outlive the watch.
  HaltWatch watch(const QString& rule) {
    return HaltWatch(
        root(), HaltRule::parse(rule),
        [this](const QString& target, const QString& version) { return health.value(target + ' ' + version); },
        [this](const QString& line) { log << line; });
  }
  static nlohmann::json report(const char* appVersion, const char* rolledBackFrom = nullptr) {
    nlohmann::json r = {{"deviceId", "d"}, {"targetApp", "pellamy"}, {"launcherVersion", "1.0.4+5"},
                        {"appVersion", appVersion}, {"succeeded", false}};
    if (rolledBackFrom) r["rolledBackFrom"] = rolledBackFrom;
    return r;
  }
  // Reloads the manifest from disk so that the caller sees what the watch wrote. The reference
  // points into the releases member, and the next call replaces that list, so don't hold on to it.
  const Release& staged() {
    releases = Manifest::load(root()).releases;
    return releases.last();
  }

  QTemporaryDir dir;
  QMap<QString, ReleaseHealth> health;
  QStringList log;
  QList<Release> releases;
};

TEST_F(HaltWatchTest, WithdrawsTheStagedReleaseThatCrossedTheRuleAndSaysWhy) {
  HaltWatch w = watch("failures >= 10% of at least 10 devices");
  health["pellamy 1.1.0"] = {{10, 10}, {0, 0}, {0, 0}};
  w.afterReport(report("1.1.0"));
  EXPECT_FALSE(staged().withdrawnAt) << "healthy so far";

  // A rollback away from it is what tips it: the report names 1.0.0 and rolledBackFrom 1.1.0.
  health["pellamy 1.1.0"] = {{10, 10}, {1, 1}, {1, 1}};
  // 1 of 10 is exactly the rule's 10%.
  w.afterReport(report("1.0.0", "1.1.0"));
  ASSERT_TRUE(staged().withdrawnAt);
  EXPECT_TRUE(staged().withdrawnBy->startsWith("halt: 1 of 10 devices (10%) failed on it or rolled back from it"))
      << staged().withdrawnBy->toStdString();
  // Fatal, because the next line indexes log[0].
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("HALT pellamy 1.1.0 withdrawn at 10% rollout: halt: 1 of 10")) << log[0].toStdString();
  EXPECT_EQ(answerCheck(Manifest::load(root()).releases, kTargetPellamy, "1.0.0", "http://h", QString(16, 'a')).hasUpdate,
            false);

  // The health is still over the rule, so a second log line would mean a withdrawn release was
  // halted again.
  w.afterReport(report("1.0.0", "1.1.0"));
  EXPECT_EQ(log.size(), 1) << "halted once";
}

TEST_F(HaltWatchTest, LeavesReleasesAtEveryDeviceAlone) {
  HaltWatch w = watch("failures >= 10% of at least 10 devices");
  health["pellamy 1.0.0"] = {{10, 10}, {10, 10}, {10, 10}};
  health["pellamy 1.1.0"] = {{10, 10}, {10, 10}, {10, 10}};
  // Must come before the reports: at its initial 10% rollout 1.1.0 would be withdrawn, as in the
  // test above. Now both releases are at 100%, and even 10 failures of 10 leave them in place.
  setRollout({root(), kTargetPellamy, "1.1.0", {}}, 100, false);
  w.afterReport(report("1.0.0", "1.1.0"));
  w.afterReport(report("1.1.0"));
  for (const Release& release : Manifest::load(root()).releases) EXPECT_FALSE(release.withdrawnAt) << release.version.toStdString();
  EXPECT_TRUE(log.isEmpty());
}

}  // namespace
}  // namespace updateserver
