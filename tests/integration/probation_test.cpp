// The previous version kept beside a new one until the new one is seen ready, and going back to
// it: real folders, real packages.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <map>

#include "app/config/app_config.h"
#include "app/platform/http/http_client.h"
#include "app/platform/zip_writer.h"
#include "app/services/update_api_client.h"
#include "app/services/update_service.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"

namespace launcher {
namespace {

using testsupport::readAll;
using testsupport::runTask;
using testsupport::writeFile;

// Maps each file's path relative to the folder to its bytes, so trees at different places can be
// compared directly. Hidden files are included; empty folders leave no trace in the map, and a
// missing folder gives an empty one.
std::map<QString, QByteArray> filesUnder(const QString& folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(folder).relativeFilePath(path)] = readAll(path);
  }
  return files;
}

// Everything happens beside the app folder: the kept version, its version text and the failed
// version are siblings of it, named by suffix. The tests set up or inspect these paths directly,
// so a change of a suffix in the service has to be repeated here.
class ProbationTest : public testsupport::LauncherFixture {
 protected:
  QString app() const { return AppConfig::appRoot(); }
  QString kept() const { return app() + "_previous"; }
  // Stands beside the kept folder and not in it, so the kept folder stays exactly what was
  // installed.
  QString keptText() const { return kept() + ".version"; }
  QString failed() const { return app() + "_failed"; }

  // The version is written into both files, so a test can tell from the bytes which version each
  // file came from.
  void installVersion(const QString& version, const QString& folder) {
    writeFile(folder + "/pellamy.exe", "exe " + version.toUtf8());
    writeFile(folder + "/Data/shop.db", "shop of " + version.toUtf8());
  }

  // Ships the program alone, without Data/shop.db, so a file found under Data after an install did
  // not come from the package.
  QString package(const QString& version) {
    const QString path = env.root() + "/packages/pellamy-" + version + ".zip";
    QDir().mkpath(env.root() + "/packages");
    ZipWriter writer(path);
    writer.addBytes("pellamy.exe", "exe " + version.toUtf8());
    writer.close();
    return path;
  }

  // Names the version being replaced. An install told nothing about it keeps no previous folder.
  static UpdateService::InstallVersions replacing(const char* version) {
    UpdateService::InstallVersions versions;
    versions.replaced = QString::fromLatin1(version);
    return versions;
  }

  // Stands in for the launcher's record of the installed version and notes each call in order. The
  // version is taken by value, so the coroutine owns its copy.
  UpdateService::RecordVersion recorder() {
    return [this](QString version) -> QCoro::Task<> {
      recorded.push_back(version);
      co_return;
    };
  }

  // The client is built on http and the service on the client, so the order of these three
  // declarations is the order they have to be constructed in.
  HttpClient http;
  UpdateApiClient api{http, PackageSignature(std::nullopt)};
  UpdateService service{api};
  QStringList recorded;
};

// Follows one probation from start to end: the install moves 1.0.0 aside with its version text,
// and endProbation removes both.
TEST_F(ProbationTest, TheReplacedFolderIsKeptWithItsVersionUntilTheNewOneIsReady) {
  installVersion("1.0.0", app());
  const auto before = filesUnder(app());
  runTask(service.installUpdate(package("1.1.0"), {}, replacing("1.0.0")));

  EXPECT_EQ(readAll(app() + "/pellamy.exe"), "exe 1.1.0");
  EXPECT_EQ(filesUnder(kept()), before) << "a rename of the old folder, untouched";
  EXPECT_EQ(UpdateService::previousVersion(), QStringLiteral("1.0.0"));
  EXPECT_FALSE(QFileInfo::exists(app() + "_backup"));

  runTask(UpdateService::endProbation());
  EXPECT_FALSE(QFileInfo::exists(kept()));
  EXPECT_FALSE(QFileInfo::exists(keptText()));
  EXPECT_EQ(UpdateService::previousVersion(), std::nullopt);
  // No discard folder may be left either, so the removal has to be complete once endProbation has
  // finished.
  EXPECT_TRUE(QDir(env.localAppData()).entryList({"pellamy_discard_*"}, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// 1.1.0 has not been seen ready yet, so when 1.2.0 replaces it the version worth going back to is
// still 1.0.0. Keeping 1.1.0 instead would lose the last version known to work.
TEST_F(ProbationTest, OverAVersionStillOnProbationTheOneBeforeItStaysKept) {
  installVersion("1.1.0", app());
  installVersion("1.0.0", kept());
  writeFile(keptText(), "1.0.0");
  runTask(service.installUpdate(package("1.2.0"), {}, replacing("1.1.0")));
  EXPECT_EQ(readAll(app() + "/pellamy.exe"), "exe 1.2.0");
  EXPECT_EQ(readAll(kept() + "/pellamy.exe"), "exe 1.0.0");
  EXPECT_EQ(UpdateService::previousVersion(), QStringLiteral("1.0.0"));
  EXPECT_FALSE(QFileInfo::exists(app() + "_backup"));
}

// Without the text nobody can say what the folder holds, so previousVersion has no value. Such a
// folder must not block the next install either: 0.9.0 gives way to 1.1.0.
TEST_F(ProbationTest, AKeptFolderWithoutItsVersionIsNeverOfferedAndMakesWayForTheNextOne) {
  installVersion("1.1.0", app());
  installVersion("0.9.0", kept());
  EXPECT_EQ(UpdateService::previousVersion(), std::nullopt);
  runTask(service.installUpdate(package("1.2.0"), {}, replacing("1.1.0")));
  EXPECT_EQ(readAll(kept() + "/pellamy.exe"), "exe 1.1.0");
  EXPECT_EQ(UpdateService::previousVersion(), QStringLiteral("1.1.0"));
}

TEST_F(ProbationTest, WithoutAKnownVersionOrAFolderToReplaceNothingIsKept) {
  installVersion("1.0.0", app());
  runTask(service.installUpdate(package("1.1.0"), {}));
  EXPECT_FALSE(QFileInfo::exists(kept()));
  EXPECT_FALSE(QFileInfo::exists(keptText()));
}

// The merge adds what the kept version lacks and overwrites nothing it has: today.json and
// session.dat come over from 1.1.0, while shop.db, present on both sides, keeps the text of 1.0.0.
TEST_F(ProbationTest, GoingBackPutsTheKeptVersionInPlaceWithTheDataTheFailedOneAdded) {
  installVersion("1.1.0", app());
  writeFile(app() + "/Data/orders/today.json", "[1]");
  writeFile(app() + "/Tokens/session.dat", "till 3");
  installVersion("1.0.0", kept());
  writeFile(keptText(), "1.0.0");

  std::vector<std::string> steps;
  runTask(UpdateService::rollBack(recorder(), [&steps](const char* step) { steps.emplace_back(step); }));

  // The order matters for an interruption. The data is merged while both folders are still in
  // their places, and the version is recorded only once the previous one is in place, so the
  // record does not run ahead of the disk.
  EXPECT_EQ(steps, (std::vector<std::string>{"merged", "asideFailed", "previousInPlace", "recorded", "finished"}));
  EXPECT_EQ(recorded, QStringList{"1.0.0"});
  EXPECT_EQ(filesUnder(app()), (std::map<QString, QByteArray>{{"pellamy.exe", "exe 1.0.0"},
                                                              {"Data/shop.db", "shop of 1.0.0"},
                                                              {"Data/orders/today.json", "[1]"},
                                                              {"Tokens/session.dat", "till 3"}}));
  EXPECT_FALSE(QFileInfo::exists(kept()));
  EXPECT_FALSE(QFileInfo::exists(keptText()));
  EXPECT_FALSE(QFileInfo::exists(failed()));
  EXPECT_TRUE(logged("[INFO] 已回到上一个版本 1.0.0"));
}

// The refusal has to come before anything is touched: the files are unchanged and no version is
// recorded.
TEST_F(ProbationTest, WithNothingKeptThereIsNothingToGoBackToAndNothingMoves) {
  installVersion("1.1.0", app());
  const auto before = filesUnder(app());
  EXPECT_THROW(runTask(UpdateService::rollBack(recorder())), Failure);
  EXPECT_EQ(filesUnder(app()), before);
  EXPECT_TRUE(recorded.isEmpty());
}

// A rollback stopped right after each step, as a power cut leaves it: the next start completes it.
class RollbackStoppedAfter : public ProbationTest, public ::testing::WithParamInterface<const char*> {};

// Throws out of the step callback to leave the folders as they are at that moment, then runs the
// recovery a start would run and checks the state it reaches.
TEST_P(RollbackStoppedAfter, TheNextStartCompletesItAndRecordsWhatIsInPlace) {
  installVersion("1.1.0", app());
  writeFile(app() + "/Data/orders/today.json", "[1]");
  installVersion("1.0.0", kept());
  writeFile(keptText(), "1.0.0");
  const std::string stopAt = GetParam();
  struct Stop {};
  // Stop is a type of this test's own, so the expectation is met by the interruption and not by a
  // failure of the rollback itself.
  EXPECT_THROW(runTask(UpdateService::rollBack(recorder(),
                                               [&stopAt](const char* step) {
                                                 if (stopAt == step) throw Stop{};
                                               })),
               Stop);

  // A stop at "recorded" comes after the rollback has recorded 1.0.0. Clearing the list leaves
  // only what the recovery records.
  recorded.clear();
  const bool completed = runTask(UpdateService::recoverInterruptedRollback(recorder()));
  // After "merged" no folder has moved, so the rollback does not count as begun; after "finished"
  // nothing is left to do. In the three states between them the recovery has work and returns
  // true.
  const bool wasUnderway = stopAt != "merged" && stopAt != "finished";
  EXPECT_EQ(completed, wasUnderway);
  if (stopAt == "merged") {
    EXPECT_EQ(readAll(app() + "/pellamy.exe"), "exe 1.1.0") << "not begun: still on probation";
    EXPECT_EQ(UpdateService::previousVersion(), QStringLiteral("1.0.0"));
  } else {
    EXPECT_EQ(readAll(app() + "/pellamy.exe"), "exe 1.0.0");
    EXPECT_EQ(readAll(app() + "/Data/orders/today.json"), "[1]");
    if (wasUnderway) {
      EXPECT_EQ(recorded, QStringList{"1.0.0"});
    }
    EXPECT_FALSE(QFileInfo::exists(kept()));
    EXPECT_FALSE(QFileInfo::exists(keptText()));
  }
  EXPECT_FALSE(QFileInfo::exists(failed()));
}

// These have to be the step names rollBack reports. A name it never reports would not stop it, and
// the expected Stop would not be thrown.
INSTANTIATE_TEST_SUITE_P(Steps, RollbackStoppedAfter,
                         ::testing::Values("merged", "asideFailed", "previousInPlace", "recorded", "finished"));

// A version text alone offers nothing to go back to. It is removed, and the result is false
// because no rollback was completed.
TEST_F(ProbationTest, AStartFindsAVersionTextWithoutItsFolderAndRemovesIt) {
  installVersion("1.1.0", app());
  writeFile(keptText(), "1.0.0");
  EXPECT_FALSE(runTask(UpdateService::recoverInterruptedRollback(recorder())));
  EXPECT_FALSE(QFileInfo::exists(keptText()));
  EXPECT_TRUE(recorded.isEmpty());
}

// Here the app folder is missing and so is the kept one. The failed version is the only one left,
// and putting it back is better than having no app; the text naming 1.0.0 must not lead to a
// record of it.
TEST_F(ProbationTest, AStartWithTheFailedVersionAsideAndNothingToPutBackRestoresTheFailedOne) {
  installVersion("1.1.0", failed());
  writeFile(keptText(), "1.0.0");
  EXPECT_FALSE(runTask(UpdateService::recoverInterruptedRollback(recorder())));
  EXPECT_EQ(readAll(app() + "/pellamy.exe"), "exe 1.1.0");
  EXPECT_TRUE(recorded.isEmpty()) << "the record still names 1.1.0, which is what is in place";
  EXPECT_FALSE(QFileInfo::exists(failed()));
}

}  // namespace
}  // namespace launcher
