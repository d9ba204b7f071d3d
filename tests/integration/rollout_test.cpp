// Staged releases: which devices a share of the rollout reaches, that a device keeps its place,
// and what the publisher may stage.
#include "tools/update-server/rollout.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <set>

#include "app/services/update_api_client.h"
#include "tests/support/app_packages.h"
#include "tests/support/qt_printers.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/update_server.h"

namespace updateserver {
namespace {

// As the launcher sends it for device i.
QString deviceHash(int i) { return launcher::UpdateApiClient::deviceHashOf(QStringLiteral("local-device-%1").arg(i)); }

Release release(const QString& version, int percent, bool force = false) {
  Release r;
  r.targetApp = kTargetPellamy;
  r.version = version;
  r.path = "packages/pellamy/" + version + "/pellamy.zip";
  r.checksum = QString(64, QLatin1Char('a'));
  r.forceUpdate = force;
  r.offerMinimumSet = true;
  r.rolloutPercent = percent;
  return r;
}

std::set<int> reached(const Release& r, int devices) {
  std::set<int> ids;
  for (int i = 0; i < devices; ++i) {
    if (reachesDevice(r, deviceHash(i))) ids.insert(i);
  }
  return ids;
}

TEST(RolloutTest, WideningOnlyAddsDevicesAndEachKeepsItsPlace) {
  std::set<int> before;
  for (const int percent : {0, 1, 10, 25, 50, 99, 100}) {
    const std::set<int> now = reached(release("1.1.0", percent), 1000);
    for (const int id : before) EXPECT_TRUE(now.count(id)) << "device " << id << " dropped at " << percent << " %";
    EXPECT_EQ(reached(release("1.1.0", percent), 1000), now) << "the same devices at every check";
    before = now;
  }
  EXPECT_TRUE(reached(release("1.1.0", 0), 1000).empty());
  EXPECT_EQ(reached(release("1.1.0", 100), 1000).size(), 1000u);

  // Upper and lower case of the hash are the same device; each release picks its own devices.
  EXPECT_EQ(rolloutBucket(deviceHash(7), kTargetPellamy, "1.1.0"),
            rolloutBucket(deviceHash(7).toUpper(), kTargetPellamy, "1.1.0"));
  EXPECT_NE(reached(release("1.1.0", 10), 1000), reached(release("1.2.0", 10), 1000));
}

TEST(RolloutTest, AStagedReleaseReachesItsShareOfAThousandDevices) {
  // A fair coin per device: the count stays within four standard deviations of the share.
  struct Share {
    int percent;
    int atLeast;
    int atMost;
  };
  for (const Share share : {Share{10, 62, 138}, Share{25, 195, 305}, Share{50, 436, 564}}) {
    const QList<Release> releases{release("1.1.0", 100), release("1.2.0", share.percent)};
    int staged = 0;
    for (int i = 0; i < 1000; ++i) {
      const auto answer = answerCheck(releases, kTargetPellamy, "1.0.0", "http://h", deviceHash(i));
      ASSERT_TRUE(answer.offersUpdate());
      // Outside: exactly the answer the release before it gets.
      if (answer.versionInfo->version == "1.2.0") ++staged;
      else EXPECT_EQ(answer.versionInfo->version, "1.1.0");
    }
    EXPECT_GE(staged, share.atLeast) << share.percent << " %";
    EXPECT_LE(staged, share.atMost) << share.percent << " %";
  }
}

TEST(RolloutTest, ADeviceWithoutAHashGetsOnlyWhatGoesToEveryone) {
  const QList<Release> releases{release("1.1.0", 100), release("1.2.0", 99)};
  for (const QString& sent : QStringList{"", "not-hex!", "abc", QString(65, QLatin1Char('a'))}) {
    EXPECT_FALSE(usableDeviceHash(sent).has_value()) << sent.toStdString();
  }
  EXPECT_EQ(answerCheck(releases, kTargetPellamy, "1.0.0", "http://h").versionInfo->version, "1.1.0");
  // Left out entirely: a staged forced release above it does not force anyone outside.
  const QList<Release> forcedStaged{release("1.1.0", 100), release("1.2.0", 0, /*force=*/true)};
  const auto answer = answerCheck(forcedStaged, kTargetPellamy, "1.0.0", "http://h", deviceHash(1));
  EXPECT_EQ(answer.versionInfo->version, "1.1.0");
  EXPECT_FALSE(answer.versionInfo->forceUpdate);
}

class RolloutPublishTest : public ::testing::Test {
 protected:
  PublishOptions options(const QString& version) {
    const QString package = dir.filePath("pellamy-" + version + ".zip");
    testsupport::writePackageOfSize(package, 1000, 1);
    PublishOptions o;
    o.root = dir.filePath("releases");
    o.targetApp = kTargetPellamy;
    o.version = version;
    o.packagePath = package;
    return o;
  }
  ReleaseName name(const QString& version) const { return {dir.filePath("releases"), kTargetPellamy, version, {}}; }

  QTemporaryDir dir;
};

TEST_F(RolloutPublishTest, PublishesStagedAndWidensOrNarrowsLater) {
  PublishOptions o = options("1.1.0");
  o.rolloutPercent = 10;
  EXPECT_EQ(publish(o).rolloutPercent, 10);
  EXPECT_EQ(Manifest::load(o.root).releases.last().rolloutPercent, 10) << "kept in the manifest";

  const RolloutChange wider = setRollout(name("1.1.0"), 50, false);
  EXPECT_EQ(wider.before, 10);
  EXPECT_EQ(Manifest::load(o.root).releases.last().rolloutPercent, 50);
  EXPECT_EQ(setRollout(name("1.1.0"), 0, false).before, 50) << "narrowing to none pauses it";

  EXPECT_THROW(setRollout(name("1.1.0"), 101, false), UsageFailure);
  EXPECT_THROW(setRollout(name("1.9.0"), 50, false), UnknownRelease);
  withdraw(name("1.1.0"));
  EXPECT_THROW(setRollout(name("1.1.0"), 50, false), UnknownRelease) << "a withdrawn release stays withdrawn";
}

TEST_F(RolloutPublishTest, AMandatoryReleaseIsStagedOnlyWhenTheOperatorSaysSo) {
  PublishOptions forced = options("1.1.0");
  forced.forceUpdate = true;
  forced.rolloutPercent = 10;
  try {
    publish(forced);
    ADD_FAILURE() << "a forced release was staged without --stage-mandatory";
  } catch (const UsageFailure& e) {
    EXPECT_TRUE(e.message().contains("--stage-mandatory")) << e.message().toStdString();
  }
  EXPECT_FALSE(QFile::exists(Manifest::filePath(forced.root))) << "nothing was published";

  PublishOptions minimum = options("1.1.0");
  minimum.minSupportedVersion = "1.0.5";
  publish(minimum);
  EXPECT_THROW(setRollout(name("1.1.0"), 20, false), UsageFailure);
  EXPECT_EQ(setRollout(name("1.1.0"), 20, true).release.rolloutPercent, 20);

  forced.stageMandatory = true;
  forced.version = "1.2.0";
  EXPECT_EQ(publish(forced).rolloutPercent, 10);
}

}  // namespace
}  // namespace updateserver
