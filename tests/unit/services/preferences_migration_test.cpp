/*
 * Checks how WindowsPreferencesMigration gathers the stores of three older folders into the
 * current store file. Old stores are merged in a fixed order and written only if the current file
 * is missing or empty; the old files stay as they were. One old file that cannot be read or parsed
 * stops the whole run, so that no partial merge is written. Each case runs twice, once with the
 * roaming folder given and once with it derived from the store folder, and the last test uses the
 * process-wide entry point.
 */
#include "app/services/preferences_migration.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>

#include "app/platform/folders.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/test_files.h"

namespace launcher {
namespace {

using testsupport::readAll;
using testsupport::writeFile;

// The order is the merge order, with later folders overriding earlier ones, and the index matches
// Case::old.
constexpr const char* kOld[] = {"com.example/tarvo_launcher", "Quentara/tarvo_launcher", "Quentara/Moravel启动器"};

struct Case {
  const char* name;
  std::optional<QByteArray> current;  // the current store file before; none: missing
  std::array<std::optional<QByteArray>, 3> old;
  std::optional<QByteArray> expected;  // the current store file after; none: still missing
};

class PreferencesMigrationTest : public testsupport::LauncherFixture {
 protected:
  QString store(const QString& folder) const { return folder + "/preferences.json"; }

  // Lays the case out under `roaming`, runs it with the store folder inside, and checks.
  void run(const Case& c, const QString& roaming, std::optional<QString> roamingArgument) {
    // The store folder lies exactly two levels below roaming. The cases without a roaming argument
    // depend on this depth.
    const QString support = roaming + "/Quentara/Pellamy启动器";
    if (c.current) writeFile(store(support), *c.current);
    for (size_t i = 0; i < 3; ++i) {
      if (c.old[i]) writeFile(store(roaming + "/" + QString::fromUtf8(kOld[i])), *c.old[i]);
    }
    WindowsPreferencesMigration::migrate(support, roamingArgument);
    if (c.expected) {
      // Compares bytes, not parsed JSON, so key order and compact formatting count too.
      EXPECT_EQ(readAll(store(support)), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(QFile::exists(store(support))) << c.name;
    }
    for (size_t i = 0; i < 3; ++i) {
      if (c.old[i]) {
        // Checked in every case, whether or not anything was migrated.
        EXPECT_EQ(readAll(store(roaming + "/" + QString::fromUtf8(kOld[i]))), *c.old[i]) << "old files stay";
      }
    }
  }
};

// Merging and writing copy each value, and a copy recurses once per level.
QByteArray nestedDeeperThanAnyStore() {
  // The brackets are balanced, so the text is well-formed JSON and only its depth of 200000 levels
  // can get it refused.
  return R"({"deep":)" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
}

// A repeated key keeps its first position but takes the last value: a and b, then c and a, then d
// give a, b, c, d, with a from the second file. A current file of white space or {} may be filled;
// any other content, even an array or broken text, is kept byte for byte. Among the old files,
// valid JSON that is not an object is skipped, while broken text ends the run even if the others
// are readable. If the merge yields nothing, no file is created.
const Case kCases[] = {
    {"later folders win and keys keep their first place", std::nullopt,
     {R"({"A":1})", std::nullopt, R"({"A":2,"B":"x"})"}, R"({"A":2,"B":"x"})"},
    {"all three folders merge in order", std::nullopt,
     {R"({"a":"1","b":"1"})", R"({"c":"2","a":"2"})", R"({"d":"3"})"}, R"({"a":"2","b":"1","c":"2","d":"3"})"},
    {"white space only counts as empty", QByteArray(" \n\t "), {R"({"k":"v"})", std::nullopt, std::nullopt}, R"({"k":"v"})"},
    {"the empty object counts as empty", QByteArray("{}"), {R"({"k":"v"})", std::nullopt, std::nullopt}, R"({"k":"v"})"},
    {"a store in use is never overwritten", QByteArray(R"({"mine":"1"})"),
     {R"({"k":"v"})", std::nullopt, std::nullopt}, R"({"mine":"1"})"},
    {"a store holding something other than an object is left alone", QByteArray("[1,2]"),
     {R"({"k":"v"})", std::nullopt, std::nullopt}, "[1,2]"},
    {"a broken current store is left alone", QByteArray("{broken"), {R"({"k":"v"})", std::nullopt, std::nullopt}, "{broken"},
    {"one broken old file stops everything", std::nullopt, {R"({"k":"v"})", "{not json", R"({"z":"1"})"}, std::nullopt},
    {"an old file nested too deep stops everything like a broken one", std::nullopt,
     {R"({"k":"v"})", nestedDeeperThanAnyStore(), R"({"z":"1"})"}, std::nullopt},
    {"old files that are not objects are skipped", std::nullopt, {"[1]", "\"text\"", R"({"z":"1"})"}, R"({"z":"1"})"},
    {"nothing old: nothing written", std::nullopt, {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    {"only empty old stores: nothing written", std::nullopt, {"{}", "  ", std::nullopt}, std::nullopt},
};

TEST_F(PreferencesMigrationTest, CopiesOldStoresOnlyIntoAMissingOrEmptyStore) {
  for (const Case& c : kCases) {
    // A new folder for each case, since files left by one would be merged into the next.
    QTemporaryDir roaming;
    run(c, roaming.path(), roaming.path());
  }
}

TEST_F(PreferencesMigrationTest, WithoutARoamingRootLooksTwoLevelsAboveTheStoreFolder) {
  for (const Case& c : kCases) {
    QTemporaryDir roaming;
    run(c, roaming.path(), std::nullopt);
  }
  QTemporaryDir roaming;
  run(kCases[0], roaming.path(), QString());  // an empty APPDATA counts as unset
}

TEST_F(PreferencesMigrationTest, AnUnreadableOldFileStopsEverything) {
  QTemporaryDir roaming;
  // A folder where the file should be cannot be read, even by an administrator.
  QDir().mkpath(store(roaming.path() + "/com.example/tarvo_launcher"));
  // A readable store in the last folder: if the unreadable first one were merely skipped, this one
  // would be copied and the check below would fail.
  writeFile(store(roaming.path() + "/Quentara/Moravel启动器"), R"({"z":"1"})");
  const QString support = roaming.path() + "/Quentara/Pellamy启动器";
  WindowsPreferencesMigration::migrate(support, roaming.path());
  EXPECT_FALSE(QFile::exists(store(support)));
}

TEST_F(PreferencesMigrationTest, TheProcessWideRunFindsTheOldStoresBesideItsOwnFolder) {
  // No APPDATA: the old folders are looked for two levels above the store folder.
  env.set("APPDATA", std::nullopt);
  const QString support = folders::applicationSupport();
  // cleanPath resolves the two dots in the text alone, so this works even if the store folder has
  // not been created yet.
  const QString roaming = QDir::cleanPath(support + "/../..");
  writeFile(store(roaming + "/Quentara/tarvo_launcher"), R"({"pellamy_version":"2.3.1"})");
  // Without arguments the migration finds both folders itself, so the old store has to be in place
  // before this call.
  WindowsPreferencesMigration::migrate();
  EXPECT_EQ(readAll(store(support)), R"({"pellamy_version":"2.3.1"})");
}

}  // namespace
}  // namespace launcher
