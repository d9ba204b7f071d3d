// Installation and recovery on real ZIP packages and real folders.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <iomanip>
#include <map>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/http/http_client.h"
#include "app/platform/zip_writer.h"
#include "app/services/update_api_client.h"
#include "app/services/update_service.h"
#include "app/utils/error_classifier.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_files.h"

namespace launcher {

// GoogleTest finds this overload through the namespace of its argument, so it belongs here and not
// in the unnamed namespace below. Seventeen significant digits tell any two different doubles
// apart, so a progress value that differs only in its last bit still looks different in a failure
// message.
void PrintTo(const DownloadProgress& p, std::ostream* out) {
  *out << toString(p.status).toStdString() << '(' << std::setprecision(17) << p.progress << ", " << p.downloadedBytes
       << '/' << p.totalBytes << ", " << p.speed << ')';
}

namespace {

using testsupport::writeFile;
using testsupport::readAll;

using testsupport::runTask;

// The tests append the entry's name exactly as the package holds it, so the expected message keeps
// backslashes and ".." as they are, without any normalising.
const QString kIllegal = QStringLiteral("更新包包含非法路径: ");

// One entry of a package; a name ending in "/" is a folder entry.
struct PackageEntry {
  // Goes into the archive unchanged. Only a trailing "/" makes a folder entry: ".\\" ends in a
  // backslash and is therefore written as a file without content.
  QString name;
  QByteArray bytes;
};

// Every path under the folder with what it is: the content of a file, "<dir>", or a link's target.
struct Listing : std::map<QString, QByteArray> {
  using std::map<QString, QByteArray>::map;
  // Contents above 40 bytes print as their size only, so a 41-byte file shows as "<41 bytes>". Two
  // large files of equal size look the same in the message although the comparison did find a
  // difference.
  friend void PrintTo(const Listing& listing, std::ostream* out) {
    for (const auto& [path, content] : listing) {
      *out << "\n    " << path.toStdString() << " = "
           << (content.size() > 40 ? QByteArray("<" + QByteArray::number(content.size()) + " bytes>") : content).toStdString();
    }
  }
};
// The map sorts by path, so the order in which the file system returns entries cannot make two
// listings differ. A folder that does not exist gives an empty listing, not an error.
Listing listing(const QString& folder, const QStringList& skip = {}) {
  Listing result;
  // Hidden and System bring in dot files and broken links, which would otherwise escape the
  // comparisons. Links are not followed, so a linked folder appears as one entry and its content
  // stays out.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(folder).relativeFilePath(path);
    // Leaves out the named path and everything under it. The added slash keeps a neighbour that
    // merely starts with the same letters: skipping "logs" does not skip "logs2".
    if (std::any_of(skip.begin(), skip.end(), [&](const QString& s) { return relative == s || relative.startsWith(s + '/'); })) {
      continue;
    }
    const QFileInfo info(path);
    // Has to be asked before isDir(), which looks through a link: a link to a folder would
    // otherwise be recorded as "<dir>" and could not be told from a real copy.
    if (info.isSymLink()) {
      result[relative] = "<link> " + info.symLinkTarget().toUtf8();
    } else if (info.isDir()) {
      result[relative] = "<dir>";
    } else {
      result[relative] = readAll(path);
    }
  }
  return result;
}

// Keeps a file from being deleted although the tests run as root: the immutable attribute
// stops even root; elsewhere a read-only parent folder stops everyone else. Lifted again at
// the end wherever the file has been moved to meanwhile.
class Undeletable {
 public:
  // The later places are the paths to which the code under test may move the file while it is
  // locked. The attribute stays with the file when a folder above it is renamed, so the destructor
  // has to look for it there too.
  Undeletable(const QString& file, QStringList laterPlaces) : _places(std::move(laterPlaces)) {
    _places.prepend(file);
#ifdef __linux__
    // Setting the attribute needs both the privilege and a file system that knows it. When either
    // is missing, the read-only folder below is tried instead.
    if (setImmutable(file, true)) {
      _how = How::immutable;
      return;
    }
    // Root is not bound by permission bits, so a read-only folder would hold nothing back. The
    // lock then stays inactive and the test can skip itself.
    if (geteuid() != 0) {
      _folder = QFileInfo(file).path();
      // Deleting or renaming a file needs write permission on its folder, not on the file. The
      // execute bit stays so that the file inside can still be reached and read.
      if (QFile::setPermissions(_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner)) _how = How::readOnlyFolder;
    }
#endif
  }
  ~Undeletable() {
    // All places are tried because it is not known where the file ended up; a path that does not
    // exist simply fails to open and changes nothing. The locks are locals of the test body, so
    // this runs before TearDown().
    for (const QString& place : _places) {
      if (_how == How::immutable) setImmutable(place, false);
      if (_how == How::readOnlyFolder) {
        QFile::setPermissions(QFileInfo(place).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      }
    }
  }
  // To be checked right after construction: without a working lock the file can be deleted after
  // all, and the test would then check a different situation.
  bool active() const { return _how != How::none; }

 private:
  static bool setImmutable([[maybe_unused]] const QString& path, [[maybe_unused]] bool on) {
#ifdef __linux__
    // Opening for reading is enough for the flag calls and works on folders as well, which lets a
    // test lock a whole backup folder and not just one file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      // The flags are written back as a complete set, so the current ones are read first and a
      // single bit is changed. Writing only the immutable bit would clear the others.
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
#else
    return false;
#endif
  }

  enum class How { none, immutable, readOnlyFolder };
  How _how = How::none;
  QStringList _places;
  QString _folder;
};

// GoogleTest builds a new object for each test, so the clock and the service start afresh every
// time and a time set by one test does not reach the next.
class InstallUpdateTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // The working directory belongs to the whole process, so it is remembered here and given back
    // in TearDown().
    _previousCurrent = QDir::currentPath();
    // Relative writes would land here, inside the watched tree.
    QDir().mkpath(env.root() + "/cwd");
    QDir::setCurrent(env.root() + "/cwd");
    // The log's folder exists before any listing is taken; its content is left out of them.
    Log::i(QStringLiteral("测试开始"));
  }
  void TearDown() override {
    // Leaves this test's tree before the base class tears down, so that the process no longer
    // stands in a folder of this test.
    QDir::setCurrent(_previousCurrent);
    LauncherFixture::TearDown();
  }

  QString appRoot() const { return AppConfig::appRoot(); }
  // A sibling of the application folder, not a child: "pellamy" goes with "pellamy_backup". The
  // recovery tests rely on this when they fake an interruption with a single rename.
  QString backupRoot() const { return appRoot() + "_backup"; }

  // Entries are written in list order, which the tests use to decide what is unpacked before a bad
  // entry is reached. The package lies under env.root(), so it must be made before profile() is
  // taken, or it shows up as a difference.
  QString makePackage(const QString& fileName, const QList<PackageEntry>& entries) {
    const QString path = env.root() + "/packages/" + fileName;
    QDir().mkpath(env.root() + "/packages");
    ZipWriter writer(path);
    for (const PackageEntry& entry : entries) {
      if (entry.name.endsWith('/')) {
        writer.addDirectory(entry.name);
      } else {
        writer.addBytes(entry.name, entry.bytes);
      }
    }
    // The directory of a ZIP stands at its end, so the file can be read as a package only after
    // the writer has closed it.
    writer.close();
    return path;
  }

  // A previous installation with data of its own.
  void installPrevious() {
    // Holds both kinds of content: the executable and lib/, which belong to a version and go with
    // it, and Data/ and Tokens/, which an update carries over. The nested c.db shows whether the
    // carrying goes deeper than one level.
    writeFile(appRoot() + "/pellamy.exe", "old exe");
    writeFile(appRoot() + "/lib/core.dll", "old core");
    writeFile(appRoot() + "/Data/a.db", "old a");
    writeFile(appRoot() + "/Data/sub/deep/c.db", "old c");
    writeFile(appRoot() + "/Tokens/launch_token.json", "{}");
  }

  // The whole profile, less the log that the installation appends to.
  Listing profile() const { return listing(env.root(), {"local/TarvoLauncher/logs"}); }

  // The failure an installation raised; a test failure when none.
  std::exception_ptr failureOfInstall(const QString& package, std::vector<DownloadProgress>* progress = nullptr) {
    // Catches everything and hands the exception on as a pointer, so the caller can rethrow it to
    // check its exact type or pass it to the classifier. Without a progress vector the callback is
    // still installed but records nothing.
    try {
      runTask(service.installUpdate(package, [progress](const DownloadProgress& p) {
        if (progress) progress->push_back(p);
      }));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "the installation did not fail";
    return nullptr;
  }

  // Puts the level in brackets directly before the text: "WARN" and "x" become "[WARN] x". The
  // text is appended after arg(), so a percent sign in it is left alone.
  bool loggedAt(const char* level, const QString& text) const { return logged(QStringLiteral("[%1] ").arg(level) + text); }

  // The order of these four matters: members are built from top to bottom and destroyed in
  // reverse. The service is given the api and the clock, and the api is given the http client, so
  // each must come after what it uses.
  testsupport::FakeClock clock;
  HttpClient http;
  UpdateApiClient api{http, PackageSignature(std::nullopt)};
  UpdateService service{api, DiskSpace(), Timings{}, {}, clock};

 private:
  QString _previousCurrent;
};

// ---- entries that point outside --------------------------------------------------------------

class HostileEntry : public InstallUpdateTest, public ::testing::WithParamInterface<const char*> {};

// Each name runs as a test of its own. An equal profile before and after shows two things at once:
// the previous folder is back as it was, and nothing was left elsewhere in the test's tree.
TEST_P(HostileEntry, FailsWithItsNameWritesNothingOutsideAndPutsThePreviousFolderBack) {
  const QString name = QString::fromUtf8(GetParam());
  installPrevious();
  // The hostile entry sits between entries that were already written when it is reached.
  const QString package = makePackage("hostile.zip", {{"pellamy.exe", "new exe"},
                                                      {"lib/", ""},
                                                      {"lib/core.dll", "new core"},
                                                      {name, "evil"},
                                                      {"after.txt", "after"}});
  const Listing before = profile();
  // Two of the names point at absolute paths outside the watched tree, which profile() cannot see.
  // They must be absent beforehand, or the checks after the installation would say nothing.
  ASSERT_FALSE(QFileInfo::exists("/etc/evil"));
  ASSERT_FALSE(QFileInfo::exists("/server"));

  std::vector<DownloadProgress> progress;
  const std::exception_ptr failure = failureOfInstall(package, &progress);
  ASSERT_TRUE(failure);
  try {
    // Handlers are tried from top to bottom, so the more particular type comes first. An illegal
    // name must not be reported as a damaged archive.
    std::rethrow_exception(failure);
  } catch (const FormatFailure&) {
    FAIL() << "a plain failure was expected";
  } catch (const Failure& e) {
    EXPECT_EQ(e.message(), kIllegal + name);
    EXPECT_EQ(e.toString(), "Exception: " + kIllegal + name);
  }

  EXPECT_EQ(profile(), before);
  EXPECT_FALSE(QFileInfo::exists("/etc/evil"));
  EXPECT_FALSE(QFileInfo::exists("/server"));
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
  EXPECT_TRUE(loggedAt("ERROR", "安装失败，回滚到备份版本 | Exception: " + kIllegal + name));
  // The entries before it were written (reported), the hostile one and those after never were.
  ASSERT_FALSE(progress.empty());
  // Three of the five entries (pellamy.exe, lib/ and lib/core.dll) come before the hostile one, so
  // the last report is 0.05 + 0.85 * 3 / 5 = 0.56 with 3 of 5. A report for a fourth entry would
  // mean that the refusal came too late.
  EXPECT_EQ(progress.back(), DownloadProgress(DownloadStatus::installing, 0.05 + 0.85 * 3 / 5, 3, 5));
}

// Backslashes and drive letters are ordinary characters in Linux file names, so these cases hold
// the check to Windows rules on every platform. "../pellamy2/evil.txt" would pass a comparison of
// path beginnings that forgets the separator, and "pellamy_backup/../../evil.txt" goes down one
// level but up two.
INSTANTIATE_TEST_SUITE_P(Names, HostileEntry,
                         ::testing::Values("../evil.txt", "..\\evil.txt", "C:\\evil.txt", "C:evil.txt",
                                           "\\\\server\\share\\evil.txt", "/etc/evil", "pellamy_backup/../../evil.txt",
                                           // and their relatives
                                           "c:/evil.txt", "\\evil.txt", "//server/share/evil.txt", "../evil/",
                                           "../pellamy_backup/evil.txt", "../pellamy2/evil.txt", "a/../../evil.txt",
                                           "a\\..\\..\\..\\evil.txt", ".../evil.txt"));

TEST_F(InstallUpdateTest, ExtractToRefusesAnEntryOutsideItsFolderToo) {
  const QString package = makePackage("hostile.zip", {{"ok.txt", "ok"}, {"../escaped.txt", "evil"}});
  const QString folder = env.root() + "/self/new";
  try {
    runTask(service.extractTo(package, folder));
    FAIL() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(e.message(), kIllegal + "../escaped.txt");
  }
  // Unlike installUpdate(), extractTo() does not undo anything: what was unpacked before the
  // refused entry stays in the folder, and the caller has to deal with it.
  EXPECT_EQ(readAll(folder + "/ok.txt"), "ok");
  EXPECT_FALSE(QFileInfo::exists(env.root() + "/self/escaped.txt"));
}

// The counterpart to the hostile names: a ".." or a backslash alone is no reason to refuse. What
// counts is where the name ends up, so "a/./c/../d.txt" becomes a/d.txt and no folder "c" is made
// on the way.
TEST_F(InstallUpdateTest, NamesThatStayInsideTheFolderTheWindowsWayAreWrittenInsideIt) {
  // Letter case does not matter to Windows: "../PELLAMY/x" is the application folder itself.
  const QString package = makePackage("inside.zip", {{"pellamy.exe", "exe"},
                                                     {"../PELLAMY/case.txt", "case"},
                                                     {"a\\b\\back.txt", "back"},
                                                     {"a/./c/../d.txt", "d"}});
  runTask(service.installUpdate(package, {}));
  const Listing app = listing(appRoot());
  EXPECT_EQ(app, (Listing{{"pellamy.exe", "exe"},
                          {"case.txt", "case"},
                          {"a", "<dir>"},
                          {"a/b", "<dir>"},
                          {"a/b/back.txt", "back"},
                          {"a/d.txt", "d"}}));
  // Where letter case matters to the file system, using the name as written would create a second
  // folder "PELLAMY" beside the real one.
  EXPECT_EQ(listing(env.localAppData()).count("PELLAMY"), 0u);
}

// ---- entries that are the folder itself ------------------------------------------------------

TEST_F(InstallUpdateTest, AnEntryThatIsTheFolderItselfIsSkippedAndNotCounted) {
  // Three of the six entries resolve to the target folder itself: "./", ".\\" and "b/../". The
  // other three have something to write.
  const QString package =
      makePackage("dot.zip", {{"./", ""}, {"a.txt", "a"}, {".\\", ""}, {"b/", ""}, {"b/c.txt", "c"}, {"b/../", ""}});
  std::vector<std::pair<int, int>> reports;
  runTask(UpdateService::_extract(package, env.root() + "/out",
                                  [&](int done, int total) { reports.emplace_back(done, total); }));
  // The total still includes the skipped entries, so the count ends at 3 of 6. Code that waits for
  // done to equal total would wait in vain with such a package.
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 6}, {2, 6}, {3, 6}}));
  EXPECT_EQ(listing(env.root() + "/out"), (Listing{{"a.txt", "a"}, {"b", "<dir>"}, {"b/c.txt", "c"}}));
}

// ---- data carried over -----------------------------------------------------------------------

TEST_F(InstallUpdateTest, DataAndTokensAreCarriedOverWithoutOverwritingThePackagesFiles) {
  installPrevious();
  writeFile(appRoot() + "/Data/b.db", "old b");
  writeFile(appRoot() + "/Tokens/update_handoff_1.ready", "");
  QDir().mkpath(appRoot() + "/Data/empty");
  // Lies outside Data and Tokens, so it must disappear together with the old version.
  writeFile(appRoot() + "/Cache/gone.bin", "not preserved");
#ifndef _WIN32
  writeFile(env.root() + "/elsewhere/secret.txt", "secret");
  // A link out of the data folder must not be carried over, neither as a link nor as a copy of
  // what it points to: the expected listing has no "Data/link".
  ASSERT_TRUE(QFile::link(env.root() + "/elsewhere", appRoot() + "/Data/link"));
#endif
  const QString package = makePackage("p.zip", {{"pellamy.exe", "new exe"},
                                                {"Data/", ""},
                                                {"Data/a.db", "package a"},
                                                {"Data/sub/", ""},
                                                {"Data/sub/new.db", "package new"}});
  runTask(service.installUpdate(package, {}));

  // The folders are merged file by file. Data/a.db exists on both sides and the package's content
  // wins; Data/sub also exists on both sides and ends up with new.db from the package and
  // deep/c.db from the old version.
  EXPECT_EQ(listing(appRoot()), (Listing{{"pellamy.exe", "new exe"},
                                         {"Data", "<dir>"},
                                         {"Data/a.db", "package a"},
                                         {"Data/b.db", "old b"},
                                         {"Data/empty", "<dir>"},
                                         {"Data/sub", "<dir>"},
                                         {"Data/sub/new.db", "package new"},
                                         {"Data/sub/deep", "<dir>"},
                                         {"Data/sub/deep/c.db", "old c"},
                                         {"Tokens", "<dir>"},
                                         {"Tokens/launch_token.json", "{}"},
                                         {"Tokens/update_handoff_1.ready", ""}}));
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
}

// When a file of the package stands where the old folder would go, the package wins and the
// installation still succeeds. The old Data content is then gone along with the backup.
TEST_F(InstallUpdateTest, APackageFileNamedDataKeepsTheBackupsDataFolderOut) {
  installPrevious();
  const QString package = makePackage("p.zip", {{"pellamy.exe", "new exe"}, {"Data", "a file"}});
  runTask(service.installUpdate(package, {}));
  EXPECT_EQ(listing(appRoot()), (Listing{{"pellamy.exe", "new exe"},
                                         {"Data", "a file"},
                                         {"Tokens", "<dir>"},
                                         {"Tokens/launch_token.json", "{}"}}));
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
}

// With no application folder there is nothing to set aside, and a missing backup must not be
// treated as an error when data would be carried over.
TEST_F(InstallUpdateTest, AFirstInstallationNeedsNoPreviousFolder) {
  const QString package = makePackage("p.zip", {{"pellamy.exe", "exe"}, {"Data/seed.db", "seed"}});
  runTask(service.installUpdate(package, {}));
  EXPECT_EQ(listing(appRoot()), (Listing{{"pellamy.exe", "exe"}, {"Data", "<dir>"}, {"Data/seed.db", "seed"}}));
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
}

// A backup still on disk when an installation starts was left by a recovery that failed: it may
// be the only whole copy, so it is kept under the broken name, not deleted.
TEST_F(InstallUpdateTest, ALeftoverBackupIsKeptAsideAndTheCurrentFolderBecomesTheBackup) {
  installPrevious();
  writeFile(backupRoot() + "/stale.txt", "stale");
  writeFile(backupRoot() + "/Data/stale.db", "stale");
  // Taken before the installation, because afterwards this content is expected under another name.
  const Listing leftover = listing(backupRoot());
  const QString package = makePackage("p.zip", {{"pellamy.exe", "new exe"}});
  runTask(service.installUpdate(package, {}));
  // The data must come from the folder that was in use, not from the leftover, although both have
  // a Data folder when the installation starts.
  EXPECT_EQ(readAll(appRoot() + "/Data/a.db"), "old a");
  EXPECT_FALSE(QFileInfo::exists(appRoot() + "/Data/stale.db"));
  EXPECT_FALSE(QFileInfo::exists(appRoot() + "/lib"));
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
  // The name ends in the time in milliseconds. The service reads the same fake clock, which stands
  // still here, so the test can work out the name itself.
  EXPECT_EQ(listing(appRoot() + "_broken_" + QString::number(clock.nowMs())), leftover);
}

// Even a leftover that could not be deleted is moved in one rename; the installation goes on.
TEST_F(InstallUpdateTest, ALeftoverBackupThatCannotBeDeletedIsKeptWhole) {
  installPrevious();
  writeFile(backupRoot() + "/stale.txt", "stale");
  writeFile(backupRoot() + "/lib/locked.dll", "in use");
  const QString kept = appRoot() + "_broken_" + QString::number(clock.nowMs());
  // Locks a file deep inside the leftover. That blocks a delete of the tree but not a rename of
  // the folder at its top, and the second place is where the file will be after that rename.
  Undeletable lock(backupRoot() + "/lib/locked.dll", {kept + "/lib/locked.dll"});
  if (!lock.active()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  const Listing leftover = listing(backupRoot());
  const QString package = makePackage("p.zip", {{"pellamy.exe", "new exe"}});

  runTask(service.installUpdate(package, {}));
  EXPECT_EQ(readAll(appRoot() + "/pellamy.exe"), "new exe");
  EXPECT_EQ(listing(kept), leftover);
}

// The old copy leaves by one rename to a throw-away name before it is deleted: a delete cut
// short (power cut, window closed at 96 %) leaves no "_backup" for the next start to restore.
TEST_F(InstallUpdateTest, TheOldCopyIsRenamedAwayBeforeItIsDeletedAndItsRemnantsGoNextTime) {
  installPrevious();
  // Stands for what an earlier, cut-short delete left behind. The check below expects neither this
  // folder nor one from the current installation.
  writeFile(appRoot() + "_discard_42/lib/half.dll", "half deleted");
  const QString package = makePackage("p.zip", {{"pellamy.exe", "new exe"}});
  runTask(service.installUpdate(package, {}));
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
  EXPECT_TRUE(QDir(env.localAppData()).entryList({"pellamy_discard_*"}, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

  // What a cut-short delete leaves is never mistaken for a whole old copy.
  writeFile(appRoot() + "_discard_43/lib/half.dll", "half deleted");
  const Listing installed = listing(appRoot());
  // False means that no older version was put back. Only a "_backup" folder may trigger that; a
  // "_discard_" folder is incomplete by nature.
  EXPECT_FALSE(runTask(service.recoverInterruptedInstall()));
  EXPECT_EQ(listing(appRoot()), installed);
}

// An old copy that cannot be moved once the new version is whole (a file in it held open) must not
// be taken for an interrupted installation at the next start: that would silently put the old
// version back under the new version's record.
TEST_F(InstallUpdateTest, AnOldCopyThatCouldNotBeMovedIsDroppedNextTimeNotPutBack) {
  installPrevious();
  const QString package = makePackage("p.zip", {{"pellamy.exe", "new exe"}, {"lib/core.dll", "new core"}});
  // Optional, so that the lock can be set from within the progress callback, at the right moment,
  // and lifted again before the recovery runs.
  std::optional<Undeletable> pinned;
  QStringList recorded;
  UpdateService::InstallVersions versions;
  versions.installing = QStringLiteral("2.0.0");
  // A coroutine lambda keeps its captures in the lambda object, not in the coroutine, so that
  // object has to outlive the call; here it lives in versions until the test ends. The version is
  // taken by value so that the coroutine owns its copy.
  versions.record = [&recorded](QString version) -> QCoro::Task<> {
    recorded << version;
    co_return;
  };
  runTask(service.installUpdate(package,
                                [&](const DownloadProgress& progress) {
                                  // Whole and merged: only the old copy is left to move.
                                  if (progress.progress == 0.96 && !pinned) pinned.emplace(backupRoot(), QStringList{});
                                },
                                versions));
  EXPECT_EQ(recorded, QStringList{"2.0.0"});
  if (!pinned->active()) GTEST_SKIP() << "this file system cannot pin a folder";
  EXPECT_TRUE(QFileInfo::exists(backupRoot())) << "the old copy could not be moved";
  EXPECT_TRUE(loggedAt("WARN", "移走旧版本备份失败，下次启动时再删: "));
  // Lifted before the recovery, which must now be able to delete the old copy. This matches a next
  // start at which the file is no longer held open.
  pinned.reset();

  const Listing installed = listing(appRoot());
  EXPECT_FALSE(runTask(service.recoverInterruptedInstall(versions.record)));
  EXPECT_EQ(recorded, (QStringList{"2.0.0", "2.0.0"})) << "recorded again: a cut may have come before the record";
  EXPECT_EQ(listing(appRoot()), installed);
  EXPECT_EQ(readAll(appRoot() + "/lib/core.dll"), "new core");
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
  EXPECT_FALSE(QFileInfo::exists(backupRoot() + ".superseded"));
  EXPECT_TRUE(loggedAt("WARN", "上次安装已经完成，旧版本备份没能移走，现在删除"));
}

// Without that mark a backup still means an installation cut short, and it goes back in place.
TEST_F(InstallUpdateTest, AMarkLeftWithoutItsBackupIsRemovedAndChangesNothing) {
  installPrevious();
  // The mark is a file beside the backup, not inside it, so it can remain when the backup is
  // already gone. On its own it must neither trigger a recovery nor stay behind.
  writeFile(backupRoot() + ".superseded", "installed");
  const Listing installed = listing(appRoot());
  EXPECT_FALSE(runTask(service.recoverInterruptedInstall()));
  EXPECT_EQ(listing(appRoot()), installed);
  EXPECT_FALSE(QFileInfo::exists(backupRoot() + ".superseded"));
}

// Every entry here is harmless and unpacks without trouble, so it is the missing pellamy.exe at
// the top that fails the installation. Without such a check the old version would be replaced by
// one that cannot start.
TEST_F(InstallUpdateTest, APackageWithoutTheExecutableAtItsRootIsRolledBackWithAClearError) {
  installPrevious();
  const Listing previous = listing(appRoot());
  // The usual publishing mistake: everything wrapped in one more folder.
  const QString package = makePackage("p.zip", {{"pellamy-2.0/pellamy.exe", "new exe"}, {"pellamy-2.0/lib/core.dll", "new"}});
  const std::exception_ptr failure = failureOfInstall(package);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(describeException(failure).contains("更新包里没有 pellamy.exe")) << describeException(failure).toStdString();
  EXPECT_EQ(listing(appRoot()), previous);
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
}

TEST_F(InstallUpdateTest, AFullDiskDuringTheUnpackingPutsThePreviousVersionBackWhole) {
  // The small disk has to be in place before the previous version is written, so that old and new
  // files share its 3 MB. The 5 MB of assets can then never fit.
  testsupport::SmallDisk disk(env.localAppData(), "3m");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason().toStdString();
  installPrevious();
  const Listing previous = listing(appRoot());
  // Written outside the small disk; unpacked it needs more than the disk holds.
  const QString package = makePackage("big.zip", {{"pellamy.exe", "new exe"}, {"assets.bin", testsupport::randomBytes(5 * 1024 * 1024, 61)}});

  ASSERT_TRUE(failureOfInstall(package));
  EXPECT_EQ(listing(appRoot()), previous);
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
}

// ---- damaged packages ------------------------------------------------------------------------

struct DamageCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table below cannot capture anything. Each
  // receives the bytes of a good package and returns the damaged ones.
  QByteArray (*spoil)(QByteArray good);
  friend void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.name; }
};

class DamagedPackage : public InstallUpdateTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPackage, RollsBackAndIsAParseError) {
  installPrevious();
  QByteArray text;
  // Gives the second entry enough compressed data that the spoiled stretch lies well inside it and
  // touches no header.
  for (int i = 0; i < 20000; ++i) text += QByteArray::number(i) + " compressible\n";
  const QString good = makePackage("good.zip", {{"pellamy.exe", "new exe"}, {"lib/big.txt", text}});
  const QString package = env.root() + "/packages/damaged.zip";
  writeFile(package, GetParam().spoil(readAll(good)));
  // Both the removal and the damaged copy come before the listing, so the folder of packages is
  // the same in both profiles.
  QFile::remove(good);
  const Listing before = profile();

  const std::exception_ptr failure = failureOfInstall(package);
  ASSERT_TRUE(failure);
  const LauncherError error = ErrorClassifier::classify(failure);
  EXPECT_EQ(error.type, LauncherErrorType::parseError) << error.message.toStdString();
  // Trying again with the same file would fail in the same way, so the error must not be offered
  // for a retry.
  EXPECT_FALSE(error.retryable);
  EXPECT_EQ(profile(), before);
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
  EXPECT_TRUE(loggedAt("ERROR", "安装失败，回滚到备份版本 | FormatException: ZIP 文件已损坏"));
}

// The three cases fail at different points: the first has no ZIP structure at all, the second has
// lost the directory at its end, and the third keeps its structure, so only the unpacking of the
// entry can show the damage.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedPackage,
                         ::testing::Values(DamageCase{"NotAZip", [](QByteArray) { return QByteArray(4096, 'z'); }},
                                           DamageCase{"Truncated", [](QByteArray good) { return good.left(good.size() / 2); }},
                                           DamageCase{"SpoiledData",
                                                      [](QByteArray good) {
                                                        // Inside the second entry's compressed data.
                                                        const qsizetype second = good.indexOf("PK\x03\x04", 4);
                                                        // The last directory record belongs to the second
                                                        // entry and lies behind its data, so the two
                                                        // positions enclose that data.
                                                        const qsizetype central = good.lastIndexOf("PK\x01\x02");
                                                        // The 60 bytes step over the local header (30 bytes
                                                        // plus the 11 of "lib/big.txt"). With second = 50
                                                        // and central = 60110, middle is 110 + 60000 / 2 =
                                                        // 30110.
                                                        const qsizetype middle = second + 60 + (central - second - 60) / 2;
                                                        // Inverting the bits changes every one of the 32
                                                        // bytes for certain; a fixed value might match what
                                                        // is already there.
                                                        for (qsizetype i = middle; i < middle + 32; ++i) good[i] = static_cast<char>(~good[i]);
                                                        return good;
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- recovery of an interrupted installation -------------------------------------------------

TEST_F(InstallUpdateTest, WithoutABackupThereIsNothingToRecover) {
  // The ordinary start: it must leave the files alone and also write nothing about a recovery to
  // the log.
  installPrevious();
  const Listing before = profile();
  EXPECT_FALSE(runTask(service.recoverInterruptedInstall()));
  EXPECT_EQ(profile(), before);
  EXPECT_FALSE(logged("恢复"));
}

TEST_F(InstallUpdateTest, AStartAfterAnInterruptedInstallationPutsTheBackupBack) {
  // Killed after step 4: the previous folder is the backup, the new one half unpacked.
  installPrevious();
  const Listing previous = listing(appRoot());
  ASSERT_TRUE(QDir().rename(appRoot(), backupRoot()));
  writeFile(appRoot() + "/pellamy.exe", "half");
  writeFile(appRoot() + "/lib/partial.dll", "half");

  EXPECT_TRUE(runTask(service.recoverInterruptedInstall()));
  EXPECT_EQ(listing(appRoot()), previous);
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
  EXPECT_TRUE(loggedAt("WARN", "发现上次安装留下的备份目录，恢复到上一个可用版本"));
  EXPECT_TRUE(loggedAt("INFO", "已恢复到上一个可用版本"));
  // The half-unpacked folder can be deleted here, so it must not take the route of being renamed
  // to a broken name, which is meant for remnants that resist.
  EXPECT_FALSE(logged("残缺目录"));
  EXPECT_TRUE(QDir(env.localAppData()).entryList({"pellamy_broken_*"}, QDir::AllEntries).isEmpty());
}

// Covers the moment between the two steps: the old folder has been renamed, but nothing has been
// unpacked yet. The recovery must cope with having no remnant to clear away.
TEST_F(InstallUpdateTest, AnInterruptionBeforeTheNewFolderWasMadeStillRecovers) {
  installPrevious();
  const Listing previous = listing(appRoot());
  ASSERT_TRUE(QDir().rename(appRoot(), backupRoot()));
  EXPECT_TRUE(runTask(service.recoverInterruptedInstall()));
  EXPECT_EQ(listing(appRoot()), previous);
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
}

TEST_F(InstallUpdateTest, ARemnantThatCannotBeDeletedIsMovedToTheBrokenFolder) {
  installPrevious();
  const Listing previous = listing(appRoot());
  ASSERT_TRUE(QDir().rename(appRoot(), backupRoot()));
  writeFile(appRoot() + "/pellamy.exe", "half");
  writeFile(appRoot() + "/lib/locked.dll", "in use");
  // Fixed so that the broken folder's name is known in advance; the lock needs that path to find
  // its file again after the move.
  clock.set(QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC));
  const QString broken = appRoot() + "_broken_1767225600123";
  Undeletable lock(appRoot() + "/lib/locked.dll", {broken + "/lib/locked.dll"});
  if (!lock.active()) GTEST_SKIP() << "this file system cannot make a file undeletable";

  EXPECT_TRUE(runTask(service.recoverInterruptedInstall()));
  EXPECT_EQ(listing(appRoot()), previous);
  EXPECT_FALSE(QFileInfo::exists(backupRoot()));
  // Only the locked file is checked, since the failed delete may already have removed others from
  // the remnant before it was moved.
  EXPECT_EQ(readAll(broken + "/lib/locked.dll"), "in use");
  EXPECT_TRUE(loggedAt("WARN", "残缺目录删不掉，改名挪走: Exception: 无法删除 " + appRoot()));
  EXPECT_TRUE(loggedAt("INFO", "已恢复到上一个可用版本"));
}

TEST_F(InstallUpdateTest, ARecoveryThatFailsIsLoggedAndReportsFalse) {
  // The backup cannot take the application folder's place: a file stands there and cannot go.
  installPrevious();
  ASSERT_TRUE(QDir().rename(appRoot(), backupRoot()));
  // This is the path of the application folder itself. The lock is on this very file and not on
  // something inside it, so it can be neither deleted nor renamed out of the way, unlike the
  // remnant in the previous test.
  writeFile(env.localAppData() + "/pellamy", "a file");
  clock.set(QDateTime::fromMSecsSinceEpoch(5000, Qt::UTC));
  Log::i("日志目录先建好");
  Undeletable lock(env.localAppData() + "/pellamy", {appRoot() + "_broken_5000"});
  if (!lock.active()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  EXPECT_FALSE(runTask(service.recoverInterruptedInstall()));
  EXPECT_TRUE(loggedAt("ERROR", "恢复上次中断的安装失败 | Exception: "));
  // A failed recovery must leave the backup where it is, since a later start can then try again.
  EXPECT_TRUE(QFileInfo(backupRoot()).isDir());
}

// ---- temp clean-up ---------------------------------------------------------------------------

TEST_F(InstallUpdateTest, ASuccessfulInstallationRemovesOnlyPackageFilesFromTheTempFolder) {
  const QString temp = AppConfig::tempDir();
  // Four of these go: update.zip, setup.exe, the .part file and UPPER.ZIP, so letter case is
  // ignored. A package name followed by another ending stays, and so does everything in
  // subfolders. Each file holds its own name, which makes the expected listing easy to read.
  for (const char* name : {"update.zip", "setup.exe", "x.zip.1.0.part", "UPPER.ZIP", "notes.txt", "update.zip.bak",
                           "sub/inner.zip", "sub/setup.exe"}) {
    writeFile(temp + "/" + name, name);
  }
  // A folder whose name looks like a package must survive: the ending alone does not decide.
  QDir().mkpath(temp + "/folder.zip");
  const QString package = makePackage("p.zip", {{"pellamy.exe", "exe"}});
  runTask(service.installUpdate(package, {}));
  EXPECT_EQ(listing(temp), (Listing{{"notes.txt", "notes.txt"},
                                    {"update.zip.bak", "update.zip.bak"},
                                    {"sub", "<dir>"},
                                    {"sub/inner.zip", "sub/inner.zip"},
                                    {"sub/setup.exe", "sub/setup.exe"},
                                    {"folder.zip", "<dir>"}}));
}

TEST_F(InstallUpdateTest, ACleanUpFailureIsLoggedAndTheOtherPackagesAreStillRemoved) {
  const QString temp = AppConfig::tempDir();
  for (const char* name : {"a.zip", "b.zip.1.0.part", "locked.zip", "x.exe", "z.zip"}) writeFile(temp + "/" + name, name);
  // Never moved by the clean-up, so there are no later places to look in. Names before and after
  // it in the alphabet show that the loop goes on past the failure.
  Undeletable lock(temp + "/locked.zip", {});
  if (!lock.active()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  const QString package = makePackage("p.zip", {{"pellamy.exe", "exe"}});
  std::vector<DownloadProgress> progress;
  runTask(service.installUpdate(package, [&](const DownloadProgress& p) { progress.push_back(p); }));
  ASSERT_FALSE(progress.empty());
  // The new version is complete by the time the temp folder is cleaned, so a failure there may be
  // logged but must not turn the installation into a failed one.
  EXPECT_EQ(progress.back(), DownloadProgress(DownloadStatus::completed, 1.0));
  EXPECT_TRUE(loggedAt("WARN", "清理临时目录失败: Exception: 无法删除 "));
  EXPECT_EQ(listing(temp), (Listing{{"locked.zip", "locked.zip"}}));
  EXPECT_EQ(readAll(appRoot() + "/pellamy.exe"), "exe");
}

// The clean-up belongs to success only. After a rollback both the package that failed and an
// unrelated one must still be there.
TEST_F(InstallUpdateTest, ARolledBackInstallationLeavesThePackageInTheTempFolder) {
  installPrevious();
  const QString temp = AppConfig::tempDir();
  writeFile(temp + "/update.zip", "");
  const QString package = makePackage("bad.zip", {{"pellamy.exe", "x"}, {"../evil.txt", "evil"}});
  ASSERT_TRUE(QFile::copy(package, temp + "/pellamy.zip"));
  failureOfInstall(temp + "/pellamy.zip");
  EXPECT_TRUE(QFileInfo::exists(temp + "/pellamy.zip"));
  EXPECT_TRUE(QFileInfo::exists(temp + "/update.zip"));
}

// ---- progress ---------------------------------------------------------------------------------

TEST_F(InstallUpdateTest, ProgressOfA200EntryPackageArrivesInOrderOnTheCallersThread) {
  QList<PackageEntry> entries;
  for (int i = 0; i < 199; ++i) entries.append({QStringLiteral("files/f%1.bin").arg(i), QByteArray::number(i)});
  entries.append({QStringLiteral("pellamy.exe"), "exe"});
  const QString package = makePackage("p200.zip", entries);

  std::vector<DownloadProgress> progress;
  // Records the thread of each call, because a receiver that touches the user interface depends on
  // being called on the thread that started the installation.
  std::vector<QThread*> threads;
  runTask(service.installUpdate(package, [&](const DownloadProgress& p) {
    progress.push_back(p);
    threads.push_back(QThread::currentThread());
  }));
  // Counted before the event loop is run dry; a larger count afterwards would mean that a report
  // was delivered after the task had already finished.
  const size_t reported = progress.size();
  // Nothing is still on its way once the task has completed.
  ASSERT_TRUE(testsupport::settleEventLoop());
  EXPECT_EQ(progress.size(), reported);

  std::vector<DownloadProgress> expected;
  expected.emplace_back(DownloadStatus::installing, 0.02);
  expected.emplace_back(DownloadStatus::installing, 0.05);
  // Same formula and same order of operations as expected of the service, so the doubles can be
  // compared exactly. Entry 100 of 200 gives 0.05 + 0.85 * 100 / 200 = 0.475.
  for (int n = 1; n <= 200; ++n) expected.emplace_back(DownloadStatus::installing, 0.05 + 0.85 * n / 200, n, 200);
  expected.emplace_back(DownloadStatus::installing, 0.92);
  expected.emplace_back(DownloadStatus::installing, 0.96);
  expected.emplace_back(DownloadStatus::completed, 1.0);
  EXPECT_EQ(progress, expected);
  ASSERT_EQ(progress.size(), 205u);  // 0.02, 0.05, 200 entries, 0.92, 0.96, completed
  EXPECT_DOUBLE_EQ(progress[2].progress, 0.05 + 0.85 / 200);
  // Two fixed reports come first, so entry n is at index n + 1: the 200th is at 201 and closes the
  // unpacking range at 0.05 + 0.85 = 0.90.
  EXPECT_DOUBLE_EQ(progress[201].progress, 0.90);
  EXPECT_EQ(threads, std::vector<QThread*>(threads.size(), QThread::currentThread()));
}

TEST_F(InstallUpdateTest, AFailingProgressCallbackRollsBack) {
  installPrevious();
  QList<PackageEntry> entries;
  for (int i = 0; i < 50; ++i) entries.append({QStringLiteral("f%1").arg(i), "x"});
  const QString package = makePackage("p.zip", entries);
  const Listing before = profile();
  std::exception_ptr failure;
  try {
    runTask(service.installUpdate(package, [](const DownloadProgress& p) {
      // During the installation this field carries the number of entries done, not bytes, so the
      // callback throws after the tenth of fifty, with the new folder partly written.
      if (p.downloadedBytes == 10) throw Failure("stop");
    }));
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  // The callback's own exception must reach the caller unchanged, not wrapped in or replaced by an
  // error from the rollback.
  EXPECT_EQ(describeException(failure), "Exception: stop");
  EXPECT_EQ(profile(), before);
}

// ---- extractTo ------------------------------------------------------------------------------

TEST_F(InstallUpdateTest, ExtractToCreatesMissingParentFolders) {
  // There is no pellamy.exe in this package: the check for it belongs to installUpdate(), and
  // extractTo() accepts any content.
  const QString package = makePackage("self.zip", {{"launcher.exe", "launcher"}, {"data/app.so", "module"}});
  const QString folder = env.root() + "/a/b/c";
  ASSERT_FALSE(QFileInfo::exists(env.root() + "/a"));
  runTask(service.extractTo(package, folder));
  EXPECT_EQ(listing(folder), (Listing{{"launcher.exe", "launcher"}, {"data", "<dir>"}, {"data/app.so", "module"}}));
}

}  // namespace
}  // namespace launcher
