// Publishing into a release folder, and the choice of the offered release.

#include "tools/update-server/release_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/platform/sha256.h"
#include "app/platform/zip_writer.h"
#include "tests/support/app_packages.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"
#include "tools/update-server/update_server.h"

namespace updateserver {
namespace {

// Publishes into a temporary folder with a clock that stands still at 2026-01-15T08:30:00Z until a
// test moves it, so dates can be compared exactly.
class PublishTest : public ::testing::Test {
 protected:
  // The path alone: the folder does not exist until a publish or the test itself creates it.
  QString root() const { return dir.filePath("releases"); }

  // Writes raw bytes under any name, which also serves for packages that are no archives. The
  // check is an EXPECT because a fatal assertion cannot be used in a function that returns a
  // value; the file is closed on return, before a caller reads it.
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }

  // A package the service accepts, of the given size.
  QString zipPackage(const QString& name, qint64 size = 1000, quint32 seed = 1) {
    const QString path = dir.filePath(name);
    testsupport::writePackageOfSize(path, size, seed);
    return path;
  }

  // A real archive holding the named files.
  QString zipOf(const QString& name, const QStringList& entries) {
    const QString path = dir.filePath(name);
    // Each entry holds its own name as content, since only the names matter here. The archive is
    // closed before its path is returned, because a ZIP's directory stands at its end.
    launcher::ZipWriter writer(path);
    for (const QString& entry : entries) writer.addBytes(entry, entry.toUtf8());
    writer.close();
    return path;
  }

  // Options that publish successfully as 2.1.0+7. Tests change single fields, so a different
  // outcome comes from the field they changed.
  PublishOptions options(const QString& package) {
    PublishOptions o;
    o.root = root();
    o.targetApp = kTargetPellamy;
    o.version = "2.1.0";
    o.buildNumber = "7";
    o.packagePath = package;
    return o;
  }

  QTemporaryDir dir;
  testsupport::FakeClock clock;
};

TEST_F(PublishTest, CopiesThePackageAndRecordsItInTheManifest) {
  const QString package = zipPackage("pellamy.zip", 70000);
  PublishOptions o = options(package);
  o.forceUpdate = true;
  o.minSupportedVersion = "2.0.0";
  o.releaseNotes = "修复若干问题";
  const Release release = publish(o, clock);

  // Relative to the root, with the version key as a folder, so releases of different keys cannot
  // overwrite each other's files.
  EXPECT_EQ(release.path, "packages/pellamy/2.1.0+7/pellamy.zip");
  EXPECT_EQ(release.fileSize, 70000);
  EXPECT_EQ(release.checksum, launcher::sha256OfFile(package));
  EXPECT_EQ(release.releaseDate, "2026-01-15T08:30:00Z");
  EXPECT_EQ(release.publishedAt, "2026-01-15T08:30:00Z");
  // Hashes the copy in the release folder, so the checksum is shown to fit the file that is served
  // and not just the source.
  EXPECT_EQ(launcher::sha256OfFile(QDir(root()).filePath(release.path)), release.checksum);

  const Manifest manifest = Manifest::load(root());
  ASSERT_EQ(manifest.releases.size(), 1);
  // Compares the returned release with the one read back, which catches a field that is lost on
  // the way through the file.
  EXPECT_EQ(manifest.releases.first(), release);
  EXPECT_FALSE(QFile::exists(root() + "/manifest.json.tmp"));
}

// The offer minimum is the highest of three things: the release's own minimum, the minimums of
// earlier releases below it, and the keys of forced releases below it. It is worked out at publish
// time and stored.
TEST_F(PublishTest, TheOfferMinimumFoldsInTheMinimumsAndForcedReleasesBelow) {
  const auto publishAt = [&](const QString& version, bool force, std::optional<QString> minimum,
                             const QString& target = kTargetPellamy) {
    const QString package = dir.filePath(target + version + ".zip");
    testsupport::writePackageOfSize(package, 1000, 1, target == kTargetLauncher ? "launcher.exe" : "pellamy.exe");
    PublishOptions o = options(package);
    o.targetApp = target;
    o.version = version;
    // Without a build the version key is the plain version, which keeps the expected minimums
    // short.
    o.buildNumber.clear();
    o.forceUpdate = force;
    o.minSupportedVersion = std::move(minimum);
    return publish(o, clock);
  };
  EXPECT_EQ(publishAt("1.0.0", false, std::nullopt).offerMinimum, std::nullopt);
  EXPECT_EQ(publishAt("1.1.0", false, "1.0.2").offerMinimum, "1.0.2");
  publishAt("9.0.0", true, std::nullopt, kTargetLauncher);  // another target counts for nothing
  const Release forced = publishAt("1.2.0", true, std::nullopt);
  // 1.2.0 takes 1.0.2 over from 1.1.0. Its own key starts to count for releases above it: 1.3.0
  // gets 1.2.0, the higher of 1.0.2 and the forced 1.2.0.
  EXPECT_EQ(forced.offerMinimum, "1.0.2") << "its own forced key is not its minimum";
  EXPECT_EQ(publishAt("1.3.0", false, std::nullopt).offerMinimum, "1.2.0");
  EXPECT_EQ(publishAt("1.4.0", false, "1.3.5").offerMinimum, "1.3.5");
  // An own minimum can raise the result but not lower it: 1.0.0 loses against the 1.3.5 carried
  // over from 1.4.0.
  EXPECT_EQ(publishAt("1.5.0", false, "1.0.0").offerMinimum, "1.3.5");
  EXPECT_TRUE(staleOffers(Manifest::load(root()).releases, kTargetPellamy).isEmpty());

  // Kept in the manifest, also when there is none.
  const Manifest manifest = Manifest::load(root());
  // Tells a minimum that was worked out and found to be none from one that was never worked out.
  // The first is written as null, the second has no key in the file, and the two are answered by
  // different rules.
  EXPECT_TRUE(manifest.releases.first().offerMinimumSet);
  const QByteArray text = testsupport::readAll(Manifest::filePath(root()));
  EXPECT_TRUE(text.contains(R"("offerMinSupportedVersion": null)")) << text.toStdString();
  EXPECT_TRUE(text.contains(R"("offerMinSupportedVersion": "1.3.5")"));

  // A forced release published below later ones leaves them stale until they are published again.
  publishAt("1.4.5", true, std::nullopt);
  // The forced 1.4.5 matters only to what lies above it. 1.5.0 still stores 1.3.5 but would now
  // get 1.4.5, while 1.4.0 and those below it are not affected.
  const auto stale = staleOffers(Manifest::load(root()).releases, kTargetPellamy);
  ASSERT_EQ(stale.size(), 1);
  EXPECT_EQ(stale.first().release.version, "1.5.0");
  EXPECT_EQ(stale.first().now, "1.4.5");
  // So does withdrawing one below them.
  withdraw({root(), kTargetPellamy, "1.4.5", ""}, clock);
  // With 1.4.5 gone, the 1.3.5 stored for 1.5.0 is right again. With 1.2.0 gone, 1.3.0 stores
  // 1.2.0 but would now get 1.0.2; 1.4.0 and 1.5.0 keep 1.3.5, which comes from 1.4.0's own
  // minimum.
  withdraw({root(), kTargetPellamy, "1.2.0", ""}, clock);
  QStringList names;
  for (const auto& s : staleOffers(Manifest::load(root()).releases, kTargetPellamy))
    names << s.release.version + "=" + s.now.value_or("-");
  EXPECT_EQ(names, (QStringList{"1.3.0=1.0.2"}));
}

// Covers a manifest whose releases have no stored offer minimum. They are answered from the whole
// list of releases, and loading and saving must not turn them into the other kind.
TEST_F(PublishTest, AManifestWithoutOfferMinimumsStaysReadable) {
  QDir().mkpath(root());
  testsupport::writeFile(Manifest::filePath(root()), R"({"format":1,"releases":[
    {"targetApp":"pellamy","version":"1.1.0","buildNumber":"","path":"packages/pellamy/1.1.0/a.zip","fileSize":1,
     "checksum":"ab","releaseNotes":"","releaseDate":"2026-01-01","forceUpdate":true,"minSupportedVersion":null},
    {"targetApp":"pellamy","version":"1.2.0","buildNumber":"","path":"packages/pellamy/1.2.0/b.zip","fileSize":1,
     "checksum":"cd","releaseNotes":"","releaseDate":"2026-01-01","forceUpdate":false,"minSupportedVersion":"1.0.5",
     "signature":"c2ln"}]})");
  const Manifest manifest = Manifest::load(root());
  ASSERT_EQ(manifest.releases.size(), 2);
  EXPECT_FALSE(manifest.releases.last().offerMinimumSet);
  // Answered as before: forced by the forced release above 1.0.0.
  const auto answer = answerCheck(manifest.releases, kTargetPellamy, "1.0.0", "http://h");
  // 1.2.0 is offered and is not forced itself; the flag comes from 1.1.0, which also lies above
  // the installed version.
  EXPECT_TRUE(answer.versionInfo->forceUpdate);
  EXPECT_EQ(answer.versionInfo->minSupportedVersion, "1.0.5");
  // A release without a stored minimum has nothing that could be out of date. Judged like the
  // others, 1.2.0 would be listed here because of the forced 1.1.0.
  EXPECT_TRUE(staleOffers(manifest.releases, kTargetPellamy).isEmpty());
  // Saved again, it gains no key it did not have.
  manifest.save(root());
  EXPECT_FALSE(testsupport::readAll(Manifest::filePath(root())).contains("offerMinSupportedVersion"));
}

// A given date is stored as it was written: the +08:00 is not converted to UTC, and a date without
// a time gets none added.
TEST_F(PublishTest, KeepsAGivenDate) {
  PublishOptions o = options(zipPackage("p.zip"));
  o.releaseDate = "2026-02-01T09:00:00+08:00";
  EXPECT_EQ(publish(o, clock).releaseDate, "2026-02-01T09:00:00+08:00");
  o.releaseDate = "2026-02-02";
  EXPECT_EQ(publish(o, clock).releaseDate, "2026-02-02");
}

// The key is version plus build. Publishing it again drops the old entry and adds the new one at
// the end, so 2.0.0, published in between, moves to the front. The old package file goes as well.
TEST_F(PublishTest, RepublishingTheSameVersionKeyReplacesIt) {
  publish(options(zipPackage("old.zip", 1000, 1)), clock);
  PublishOptions other = options(zipPackage("other.zip", 1000, 2));
  other.version = "2.0.0";
  publish(other, clock);
  const Release replacement = publish(options(zipPackage("new.zip", 1200, 3)), clock);

  const Manifest manifest = Manifest::load(root());
  // Two and not three: the third publish replaced the entry of the first.
  ASSERT_EQ(manifest.releases.size(), 2);
  EXPECT_EQ(manifest.releases.last(), replacement);
  EXPECT_EQ(manifest.releases.first().version, "2.0.0");
  EXPECT_FALSE(QFile::exists(root() + "/packages/pellamy/2.1.0+7/old.zip"));
  EXPECT_TRUE(QFile::exists(root() + "/packages/pellamy/2.1.0+7/new.zip"));

  // Without a build number the key differs: a release of its own.
  PublishOptions plain = options(zipPackage("plain.zip", 1000, 4));
  // 2.1.0 and 2.1.0+7 are different keys, so both releases stay, each in a folder of its own.
  plain.buildNumber.clear();
  EXPECT_EQ(publish(plain, clock).path, "packages/pellamy/2.1.0/plain.zip");
  EXPECT_EQ(Manifest::load(root()).releases.size(), 3);
}

// Each row spoils one option of a set that works otherwise. The refusal has to be a UsageFailure
// whose text leads the publisher to the cause, by the option's name or by what is wrong with the
// package.
TEST_F(PublishTest, RefusesOptionsThatCannotWork) {
  const QString zip = zipPackage("p.zip");
  struct Row {
    const char* name;
    // Some rows create their package here, when the row is run, and therefore capture the fixture.
    std::function<void(PublishOptions&)> change;
    const char* mentions;
  };
  const Row rows[] = {
      {"no root", [](PublishOptions& o) { o.root.clear(); }, "--root"},
      {"unknown target", [](PublishOptions& o) { o.targetApp = "cashier"; }, "--target"},
      {"empty version", [](PublishOptions& o) { o.version.clear(); }, "--version"},
      {"version with build", [](PublishOptions& o) { o.version = "2.1.0+7"; }, "--build"},
      {"version with v", [](PublishOptions& o) { o.version = "v2.1"; }, "--version"},
      {"letters in build", [](PublishOptions& o) { o.buildNumber = "7a"; }, "--build"},
      {"bad minimum", [](PublishOptions& o) { o.minSupportedVersion = "latest"; }, "--min-version"},
      {"bad date", [](PublishOptions& o) { o.releaseDate = "yesterday"; }, "--date"},
      {"no package", [](PublishOptions& o) { o.packagePath.clear(); }, "--package"},
      {"not a zip", [this](PublishOptions& o) { o.packagePath = file("p.tar.gz", "x"); }, ".zip"},
      {"exe for pellamy", [this](PublishOptions& o) { o.packagePath = file("setup.exe", "x"); },
       ".zip"},
      // Packed one folder too deep: the launcher would install it and find nothing to start.
      {"pellamy wrapped in a folder",
       [this](PublishOptions& o) { o.packagePath = zipOf("wrapped.zip", {"pellamy-2.1/pellamy.exe", "pellamy-2.1/Data/a.db"}); },
       "no pellamy.exe at its root (it is at pellamy-2.1/pellamy.exe"},
      {"a .zip that is no archive", [this](PublishOptions& o) { o.packagePath = file("bytes.zip", "x"); },
       "not a readable ZIP archive"},
      {"pellamy without its program",
       [this](PublishOptions& o) { o.packagePath = zipOf("empty.zip", {"readme.txt"}); }, "no pellamy.exe at its root"},
      {"launcher without its program",
       [this](PublishOptions& o) {
         // The expected program depends on the target: with launcher set, launcher.exe is looked
         // for, and one under bin does not count as being at the root.
         o.targetApp = kTargetLauncher;
         o.packagePath = zipOf("launcher.zip", {"bin/launcher.exe", "data/app.so"});
       },
       "no launcher.exe at its root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so the change made by one row does not carry over to the next.
    PublishOptions o = options(zip);
    row.change(o);
    try {
      publish(o, clock);
      ADD_FAILURE() << "published";
    } catch (const UsageFailure& failure) {
      EXPECT_TRUE(failure.message().contains(QLatin1String(row.mentions)))
          << failure.message().toStdString();
    }
  }
  // Checked after all rows: the options are validated before the first write, so not one of the
  // refusals left a manifest behind.
  EXPECT_FALSE(QFile::exists(Manifest::filePath(root())));
}

// A well-formed path with no file behind it is told apart from a wrong option. It must not end as
// a UsageFailure but as a launcher::Failure whose message contains the path.
TEST_F(PublishTest, AMissingPackageIsAFailureNamingIt) {
  const QString missing = dir.filePath("missing.zip");
  try {
    publish(options(missing), clock);
    FAIL() << "published";
  } catch (const UsageFailure&) {
    FAIL() << "a missing file is not a usage error";
  } catch (const launcher::Failure& failure) {
    EXPECT_TRUE(failure.message().contains(missing)) << failure.message().toStdString();
  }
}

// An .exe is accepted for the launcher and refused for pellamy. The two bytes of content show that
// an installer is not opened in search of launcher.exe as an archive would be.
TEST_F(PublishTest, TheLauncherMayShipAnInstaller) {
  PublishOptions o = options(file("PellamyLauncherSetup.exe", "MZ"));
  o.targetApp = kTargetLauncher;
  EXPECT_EQ(publish(o, clock).path, "packages/launcher/2.1.0+7/PellamyLauncherSetup.exe");
}

// The manifest has to be read before the package is copied. In the other order a failed publish
// would leave a package that no manifest entry names, and a damaged manifest must not be replaced
// by a new one that has lost its releases.
TEST_F(PublishTest, ADamagedManifestStopsThePublish) {
  QDir().mkpath(root());
  QFile manifest(Manifest::filePath(root()));
  ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
  manifest.write("not json");
  manifest.close();
  EXPECT_THROW(publish(options(zipPackage("p.zip")), clock), launcher::FormatFailure);
  EXPECT_FALSE(QFile::exists(root() + "/packages/pellamy/2.1.0+7/p.zip"));
}

// Withdrawing marks the entry and removes nothing. The mark takes the release out of every choice
// made for a device, including whether an update is forced, until the same key is published again.
TEST_F(PublishTest, WithdrawingKeepsTheEntryAndFileAndTheLastPublishClearsTheMark) {
  PublishOptions first = options(zipPackage("a.zip", 1000, 1));
  first.version = "1.0.0";
  first.buildNumber.clear();
  publish(first, clock);
  PublishOptions second = options(zipPackage("b.zip", 1000, 2));
  second.version = "1.1.0";
  second.buildNumber.clear();
  second.forceUpdate = true;
  const Release published = publish(second, clock);
  EXPECT_FALSE(testsupport::readAll(Manifest::filePath(root())).contains("withdrawnAt"))
      << "the key is written only when set";

  // One minute, so the withdrawal is stamped 08:31 and can be told from the publish at 08:30.
  clock.advanceMs(60'000);
  const WithdrawResult withdrawn = withdraw({root(), kTargetPellamy, "1.1.0", ""}, clock);
  EXPECT_FALSE(withdrawn.alreadyWithdrawn);
  EXPECT_EQ(withdrawn.release.withdrawnAt, "2026-01-15T08:31:00Z");
  const QList<Release> after = Manifest::load(root()).releases;
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[1].withdrawnAt, "2026-01-15T08:31:00Z");
  EXPECT_EQ(after[1].withdrawnBy, "command line");
  EXPECT_EQ(after[1].checksum, published.checksum);
  EXPECT_TRUE(QFile::exists(QDir(root()).filePath(published.path)));
  // The only release above 1.0.0 is the withdrawn one, so there is no update. A device on 0.9.0
  // falls back to 1.0.0.
  EXPECT_EQ(answerCheck(after, kTargetPellamy, "1.0.0", "http://h").hasUpdate, false);
  const auto older = answerCheck(after, kTargetPellamy, "0.9.0", "http://h");
  ASSERT_TRUE(older.offersUpdate());
  EXPECT_EQ(older.versionInfo->version, "1.0.0");
  EXPECT_FALSE(older.versionInfo->forceUpdate) << "the withdrawn release forced; it counts for nothing";

  // Again: a no-op that keeps the first time.
  const QByteArray before = testsupport::readAll(Manifest::filePath(root()));
  // Moves the clock on, so that a second withdrawal that wrote its own time would show as 08:32.
  // The different origin passed below serves the same purpose for withdrawnBy.
  clock.advanceMs(60'000);
  const WithdrawResult again = withdraw({root(), kTargetPellamy, "1.1.0", ""}, clock, "dashboard");
  EXPECT_TRUE(again.alreadyWithdrawn);
  EXPECT_EQ(again.release.withdrawnBy, "command line") << "the first withdrawal is the one recorded";
  EXPECT_EQ(again.release.withdrawnAt, "2026-01-15T08:31:00Z");
  // The bytes are compared, so the repeated call changed nothing in the file, neither values nor
  // layout.
  EXPECT_EQ(testsupport::readAll(Manifest::filePath(root())), before);

  // Publishing the key again is a new release.
  publish(second, clock);
  const QList<Release> republished = Manifest::load(root()).releases;
  EXPECT_FALSE(republished.last().withdrawnAt.has_value());
  EXPECT_EQ(answerCheck(republished, kTargetPellamy, "1.0.0", "http://h").versionInfo->version, "1.1.0");
}

// Releases of one client whose core library changes a little each time.
class DeltaPublishTest : public PublishTest {
 protected:
  // Builds a package of about 400000 random bytes, which do not compress, so sizes stay
  // predictable. Each version starts from the same bytes and differs in one short edit and
  // version.txt; with rewrite the whole core library comes from another seed. No clock is passed,
  // so dates are not fixed here.
  Release publishVersion(const QString& version, int edit, int bases = 3, bool rewrite = false) {
    const QString path = dir.filePath("pellamy-" + version + ".zip");
    QByteArray core = testsupport::randomBytes(300000, rewrite ? 99 : 5);
    // Puts the edit at its own place: edit 4 goes to offset 1040. The eight bytes there give way
    // to the six of "edit 4", so versions with a one-digit edit all have the same length.
    core.replace(1000 + edit * 10, 8, "edit " + QByteArray::number(edit));
    {
      launcher::ZipWriter writer(path);
      writer.addBytes("pellamy.exe", testsupport::randomBytes(100000, 4));
      writer.addBytes("lib/core.dll", core);
      writer.addBytes("version.txt", version.toUtf8());
      writer.close();
    }
    PublishOptions o = options(path);
    o.version = version;
    o.buildNumber.clear();
    o.deltaBases = bases;
    // Collects what the publish reports about deltas it did not make, for the tests to read.
    o.onDeltaNote = [this](const QString& line) { notes << line; };
    return publish(o);
  }

  // The versions the deltas start from, in the order they are stored, which the tests rely on.
  QStringList bases(const Release& release) const {
    QStringList from;
    for (const ReleaseDelta& delta : release.deltas) from << delta.baseVersion;
    return from;
  }

  QStringList notes;
};

TEST_F(DeltaPublishTest, DeltasComeFromTheNewestEarlierReleasesThatAreStillOffered) {
  publishVersion("1.0.0", 0);
  publishVersion("1.1.0", 1);
  publishVersion("1.2.0", 2);
  publishVersion("1.3.0", 3);
  const Release fourth = publishVersion("1.4.0", 4);
  // Three bases at most, the newest first, so 1.0.0 gets none.
  EXPECT_EQ(bases(fourth), (QStringList{"1.3.0", "1.2.0", "1.1.0"}));
  for (const ReleaseDelta& delta : fourth.deltas) {
    // The versions differ by a few bytes in 400000, so a delta that carries whole files would be
    // far over a tenth of the package.
    EXPECT_LT(delta.fileSize, fourth.fileSize / 10);
    EXPECT_EQ(delta.checksum, launcher::sha256OfFile(QDir(root()).filePath(delta.path)));
  }
  ASSERT_TRUE(fourth.fileIndexSha256.has_value());
  // The release names the hash of the file index published next to it, and this checks that hash
  // against the file on disk.
  EXPECT_EQ(launcher::sha256OfFile(QDir(root()).filePath("packages/pellamy/1.4.0/files.json")), *fourth.fileIndexSha256);
  EXPECT_EQ(Manifest::load(root()).releases.last(), fourth);

  withdraw({root(), kTargetPellamy, "1.3.0", ""});
  // The withdrawn 1.3.0 is passed over and does not use up a place: the third delta reaches back
  // to 1.1.0 instead. The next two lines show the limit at one and at zero.
  EXPECT_EQ(bases(publishVersion("1.5.0", 5)), (QStringList{"1.4.0", "1.2.0", "1.1.0"}));
  EXPECT_EQ(bases(publishVersion("1.6.0", 6, 1)), (QStringList{"1.5.0"}));
  EXPECT_TRUE(publishVersion("1.7.0", 7, 0).deltas.isEmpty());

  // Each device is offered the delta from exactly what it has installed.
  const QList<Release> all = Manifest::load(root()).releases;
  // Gives the base of the delta offered to a device, or "-" when the answer has no update or no
  // delta. This list ends at 1.7.0, which was published with zero bases, so it offers a delta to
  // nobody.
  const auto offered = [&all](const QString& installed) {
    const launcher::UpdateCheckResponse answer = answerCheck(all, kTargetPellamy, installed, "http://dl.test", std::nullopt);
    return answer.versionInfo && answer.versionInfo->delta ? answer.versionInfo->delta->baseVersion : QString("-");
  };
  publishVersion("1.8.0", 8);
  const QList<Release> withEight = Manifest::load(root()).releases;
  const auto offeredNow = [&withEight](const QString& installed) {
    const launcher::UpdateCheckResponse answer =
        answerCheck(withEight, kTargetPellamy, installed, "http://dl.test", std::nullopt);
    return answer.versionInfo && answer.versionInfo->delta ? answer.versionInfo->delta->baseVersion : QString("-");
  };
  EXPECT_EQ(offered("1.0.0"), "-");
  EXPECT_EQ(offeredNow("1.7.0"), "1.7.0");
  EXPECT_EQ(offeredNow("1.5.0"), "1.5.0");
  EXPECT_EQ(offeredNow("1.4.0"), "-");
  EXPECT_EQ(offeredNow("1.7.0.1"), "-");
  const launcher::UpdateCheckResponse answer =
      answerCheck(withEight, kTargetPellamy, "1.7.0", "http://dl.test", std::nullopt);
  EXPECT_EQ(answer.versionInfo->delta->downloadUrl, "http://dl.test/packages/pellamy/1.8.0/delta-from-1.7.0.zip");
  EXPECT_EQ(answer.versionInfo->delta->fileIndexSha256, *withEight.last().fileIndexSha256);
}

// The core library is 300000 of the 400000 bytes and shares nothing with the old one, so a delta
// has to carry about 75% of the package, above the limit of 60%. It is dropped with a note, and no
// file of it stays in the release folder.
TEST_F(DeltaPublishTest, ADeltaNearlyAsBigAsThePackageIsNotOffered) {
  publishVersion("1.0.0", 0);
  const Release rewritten = publishVersion("2.0.0", 0, 3, true);
  EXPECT_TRUE(rewritten.deltas.isEmpty());
  // Fatal on failure, because the next lines index into the list.
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0].startsWith("no delta from 1.0.0: ")) << notes[0].toStdString();
  EXPECT_TRUE(notes[0].endsWith("is over 60.0% of the package")) << notes[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(root()).filePath("packages/pellamy/2.0.0/delta-from-1.0.0.zip")));
}

TEST_F(PublishTest, WithdrawNamesWhatItCannotFind) {
  publish(options(zipPackage("p.zip")), clock);  // pellamy 2.1.0+7
  const QByteArray before = testsupport::readAll(Manifest::filePath(root()));
  // A row expects one of two outcomes: with a message, an UnknownRelease starting with it; with an
  // empty message, a UsageFailure that mentions the option.
  struct Row {
    const char* name;
    ReleaseName release;
    const char* message;  // empty: a usage failure mentioning `option`
    const char* option;
  };
  const Row rows[] = {
      {"without its build", {root(), kTargetPellamy, "2.1.0", ""}, "no pellamy release 2.1.0 in ", ""},
      {"another build", {root(), kTargetPellamy, "2.1.0", "8"}, "no pellamy release 2.1.0+8 in ", ""},
      {"the other target", {root(), kTargetLauncher, "2.1.0", "7"}, "no launcher release 2.1.0+7 in ", ""},
      {"version with build", {root(), kTargetPellamy, "2.1.0+7", ""}, "", "--build"},
      {"unknown target", {root(), "cashier", "2.1.0", "7"}, "", "--target"},
      {"letters in build", {root(), kTargetPellamy, "2.1.0", "x"}, "", "--build"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      withdraw(row.release, clock);
      ADD_FAILURE() << "withdrawn";
    } catch (const UsageFailure& failure) {
      EXPECT_TRUE(failure.message().contains(QLatin1String(row.option))) << failure.message().toStdString();
      // Fails when a row that expected an unknown release ended in a usage failure; the other
      // handler makes the opposite check. Both print the message that really came.
      EXPECT_STREQ(row.message, "") << "a usage failure: " << failure.message().toStdString();
    } catch (const UnknownRelease& failure) {
      EXPECT_STRNE(row.message, "") << "not a usage failure: " << failure.message().toStdString();
      EXPECT_TRUE(failure.message().startsWith(QLatin1String(row.message))) << failure.message().toStdString();
      EXPECT_TRUE(failure.message().endsWith("manifest.json"));
    }
  }
  // None of the failed attempts may have rewritten the manifest, which still has to be byte for
  // byte what the publish wrote.
  EXPECT_EQ(testsupport::readAll(Manifest::filePath(root())), before);
  EXPECT_THROW(withdraw({dir.filePath("nowhere"), kTargetPellamy, "2.1.0", "7"}, clock), launcher::Failure);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere"))) << "withdraw creates no folder";
}

// A release in memory for the tests of answerCheck, which need no files. It leaves offerMinimumSet
// alone, so these releases are answered by the rule that looks at the whole list unless a test
// sets it.
Release release(const char* version, const char* build, bool force = false,
                std::optional<QString> minimum = std::nullopt,
                const QString& target = kTargetPellamy) {
  Release r;
  r.targetApp = target;
  r.version = version;
  r.buildNumber = build;
  // Uses the version key, so version and build have to be set before this line.
  r.path = QStringLiteral("packages/%1/%2/p.zip").arg(target, r.versionKey());
  r.fileSize = 1;
  r.forceUpdate = force;
  r.minSupportedVersion = std::move(minimum);
  return r;
}

// Parts compare as numbers, so 1.10 is above 1.9. A leading v is ignored, missing parts count as
// zero, which makes 1.10.0 equal to 1.10, and a build counts as one more part. The highest release
// wins wherever it stands in the list.
TEST(AnswerCheckTest, ChoosesByTheLaunchersVersionRule) {
  const QList<Release> releases = {release("1.9", ""), release("1.10", ""), release("1.2", "5"),
                                   release("1.2.5", "")};
  struct Row {
    const char* current;
    std::optional<QString> offered;  // version key
  };
  const Row rows[] = {
      {"0.0.0", QStringLiteral("1.10")}, {"1.9", QStringLiteral("1.10")},   {"v1.10", std::nullopt},
      {"1.10.0", std::nullopt},          {"1.2.4", QStringLiteral("1.10")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.current);
    const auto answer = answerCheck(releases, kTargetPellamy, row.current, "http://h");
    EXPECT_EQ(answer.hasUpdate, row.offered.has_value());
    // An answer without an update has no versionInfo to read, so the version is compared only in
    // rows that expect an offer.
    if (row.offered) {
      EXPECT_EQ(answer.versionInfo->versionKey(), *row.offered);
    }
  }
  // Keys equal by the rule (1.2+5 and 1.2.5): the one published last wins.
  const QList<Release> twins = {release("1.2", "5"), release("1.2.5", "")};
  EXPECT_EQ(answerCheck(twins, kTargetPellamy, "1.0", "http://h").versionInfo->versionKey(),
            "1.2.5");
}

// For releases without a stored minimum, everything above the installed version counts and not
// just the release offered: one forced release among them forces, and the highest of their
// minimums is served. From 1.1.0 those are 1.2.0 with 1.0.5 and 1.3.0 with 1.0.0, giving 1.0.5.
TEST(AnswerCheckTest, ForcedWhenAnyNewerReleaseIsForcedOrTheMinimumIsAbove) {
  // The launcher's 9.0.0 would be the highest and would force everyone; it is there to show that
  // other targets are left out.
  const QList<Release> releases = {release("1.1.0", "", true), release("1.2.0", "", false, "1.0.5"),
                                   release("1.3.0", "", false, "1.0.0"),
                                   release("9.0.0", "", true, "9.0", kTargetLauncher)};
  struct Row {
    const char* current;
    bool force;
    std::optional<QString> minimum;
  };
  const Row rows[] = {
      {"1.0.0", true, QStringLiteral("1.0.5")},   // 1.1.0 is forced
      {"1.1.0", false, QStringLiteral("1.0.5")},  // past the forced one, above the minimum
      {"1.2.0", false, QStringLiteral("1.0.0")},  // only 1.3.0 is newer
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.current);
    const auto answer = answerCheck(releases, kTargetPellamy, row.current, "http://h");
    ASSERT_TRUE(answer.offersUpdate());
    EXPECT_EQ(answer.versionInfo->version, "1.3.0");
    EXPECT_EQ(answer.versionInfo->forceUpdate, row.force);
    EXPECT_EQ(answer.versionInfo->minSupportedVersion, row.minimum);
  }
  // Below a minimum without any forced release: forced all the same.
  const QList<Release> minimumOnly = {release("2.0.0", "", false, "1.5.0")};
  // The bound itself is still supported: 1.4.9 lies below 1.5.0 and is forced, 1.5.0 is not.
  EXPECT_TRUE(
      answerCheck(minimumOnly, kTargetPellamy, "1.4.9", "http://h").versionInfo->forceUpdate);
  EXPECT_FALSE(
      answerCheck(minimumOnly, kTargetPellamy, "1.5.0", "http://h").versionInfo->forceUpdate);
}

// Once a release carries a stored minimum, the answer rests on that release alone: its own flag
// and its own minimum. The rest of the list no longer adds anything, which keeps the served values
// equal to those fixed at publish time.
TEST(AnswerCheckTest, AReleaseWithAnOfferMinimumServesThatAndItsOwnFlag) {
  Release middle = release("1.2.0", "");
  middle.offerMinimumSet = true;
  middle.offerMinimum = "1.1.0";
  // Published before the forced 1.1.0 (and not again since): its offer carries no minimum.
  Release newest = release("1.3.0", "");
  // Marked as worked out while offerMinimum stays empty, which means that there is no minimum, not
  // that it is unknown.
  newest.offerMinimumSet = true;
  const QList<Release> releases = {release("1.1.0", "", true, "1.0.5"), middle, newest};
  const auto fromOld = answerCheck(releases, kTargetPellamy, "1.0.0", "http://h");
  EXPECT_EQ(fromOld.versionInfo->version, "1.3.0");
  // By the rule for the whole list the forced 1.1.0 would force a device on 1.0.0. Here 1.3.0
  // answers for itself and says neither forced nor minimum.
  EXPECT_FALSE(fromOld.versionInfo->forceUpdate);
  EXPECT_EQ(fromOld.versionInfo->minSupportedVersion, std::nullopt);

  const QList<Release> upToMiddle = {release("1.1.0", "", true, "1.0.5"), middle};
  // Both lie below the stored 1.1.0 and are forced, although 1.2.0 does not have the flag. 1.0.9
  // is also above the 1.0.5 of the older release, so it is really 1.1.0 that decides.
  for (const char* current : {"0.9.0", "1.0.9"}) {
    const auto answer = answerCheck(upToMiddle, kTargetPellamy, current, "http://h");
    EXPECT_TRUE(answer.versionInfo->forceUpdate) << current;
    EXPECT_EQ(answer.versionInfo->minSupportedVersion, "1.1.0") << current;
  }
  // A device exactly at the minimum is not forced, but the minimum is still part of the answer.
  const auto past = answerCheck(upToMiddle, kTargetPellamy, "1.1.0", "http://h");
  EXPECT_FALSE(past.versionInfo->forceUpdate);
  EXPECT_EQ(past.versionInfo->minSupportedVersion, "1.1.0");
  // Its own flag stays forced whatever the minimum.
  middle.forceUpdate = true;
  // With the minimum gone, the flag is the only thing left that can force.
  middle.offerMinimum.reset();
  EXPECT_TRUE(answerCheck({middle}, kTargetPellamy, "1.1.5", "http://h").versionInfo->forceUpdate);
}

// One withdrawn release would force and carries a minimum, the other would be the newest. Neither
// may show in an answer, be it as the version offered, as the flag or as the minimum.
TEST(AnswerCheckTest, WithdrawnReleasesCountForNothing) {
  Release forced = release("1.1.0", "", true, "1.0.5");
  forced.withdrawnAt = "2026-01-16T00:00:00Z";
  Release newest = release("1.3.0", "");
  newest.withdrawnAt = "2026-01-16T00:00:00Z";
  const QList<Release> releases = {release("1.0.0", ""), forced, release("1.2.0", ""), newest};
  struct Row {
    const char* current;
    std::optional<QString> offered;
  };
  // A device that already runs the withdrawn 1.1.0 moves on to 1.2.0 like the others, and one on
  // 1.2.0 is not offered the withdrawn 1.3.0.
  const Row rows[] = {{"0.9.0", QStringLiteral("1.2.0")}, {"1.0.0", QStringLiteral("1.2.0")},
                      {"1.2.0", std::nullopt}, {"1.1.0", QStringLiteral("1.2.0")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.current);
    const auto answer = answerCheck(releases, kTargetPellamy, row.current, "http://h");
    // Fatal on failure, because the lines below read versionInfo, which is there only with an
    // offer.
    ASSERT_EQ(answer.hasUpdate, row.offered.has_value());
    if (!row.offered) continue;
    EXPECT_EQ(answer.versionInfo->version, *row.offered);
    EXPECT_FALSE(answer.versionInfo->forceUpdate);
    EXPECT_EQ(answer.versionInfo->minSupportedVersion, std::nullopt);
  }
}

TEST(AnswerCheckTest, DownloadUrlsEncodeEachSegment) {
  // The slashes between segments stay as they are, while inside a segment the plus becomes %2B,
  // the space %20 and other characters their UTF-8 bytes. A plus left bare could be read as a
  // space by a server that decodes it that way.
  EXPECT_EQ(downloadUrlFor("http://127.0.0.1:8080", "packages/pellamy/2.1.0+7/完整 包.zip"),
            "http://127.0.0.1:8080/packages/pellamy/2.1.0%2B7/%E5%AE%8C%E6%95%B4%20%E5%8C%85.zip");
  // A base address may have a path of its own and end in a slash; the result keeps the path and
  // does not double the slash.
  EXPECT_EQ(downloadUrlFor("https://dl.example.cn/x/", "packages/a/1/p.zip"),
            "https://dl.example.cn/x/packages/a/1/p.zip");
}

}  // namespace
}  // namespace updateserver
