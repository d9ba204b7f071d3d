/*
 * Checks that a key-value store of strings, kept in a JSON file, persists its changes and copes
 * with files it cannot use. Tests built on the fixture work on one path in a temporary folder,
 * seeding the file directly or through a store. Persistence is checked by building another store
 * on the same path, since a live store answers from what it has already loaded. The last test
 * stands apart and checks only where the application support folder lies.
 */
#include "app/platform/preference_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/platform/bounded_json.h"
#include "app/platform/folders.h"
#include "tests/support/temp_environment.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

class PreferenceStoreTest : public ::testing::Test {
 protected:
  QString path() const { return dir.path() + "/support/preferences.json"; }
  QByteArray fileBytes() const {
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Returns void because ASSERT_TRUE needs that; a failed open leaves this helper, not the calling
  // test.
  void writeFile(const QByteArray& bytes) {
    QDir().mkpath(dir.path() + "/support");
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QTemporaryDir dir;
};

TEST_F(PreferenceStoreTest, ValuesSurviveANewStoreAndRemovalSticks) {
  {
    PreferenceStore store(path());
    EXPECT_FALSE(store.getString("pellamy_version").has_value());
    // The support folder does not exist yet, so this also needs the store to create it.
    EXPECT_TRUE(store.setString("pellamy_version", "2.3.1+7"));
    EXPECT_TRUE(store.setString("version_cache", R"({"v":"中文"})"));
    // Removing an absent key counts as success.
    EXPECT_TRUE(store.remove("missing"));
  }
  PreferenceStore reopened(path());
  EXPECT_EQ(reopened.getString("pellamy_version"), "2.3.1+7");
  EXPECT_EQ(reopened.getString("version_cache"), R"({"v":"中文"})");
  EXPECT_TRUE(reopened.remove("pellamy_version"));
  EXPECT_FALSE(PreferenceStore(path()).getString("pellamy_version").has_value());
}

TEST_F(PreferenceStoreTest, ReadsTheFileOnlyOnce) {
  writeFile(R"({"a":"1"})");
  PreferenceStore store(path());
  // Rewritten before the first getString, so the expected "1" shows that loading happens in the
  // constructor, not on first use.
  writeFile(R"({"a":"2"})");
  EXPECT_EQ(store.getString("a"), "1");
}

TEST_F(PreferenceStoreTest, KeepsValuesOfOtherTypesButDoesNotOfferThemAsText) {
  writeFile(R"({"count": 3, "name": "x"})");
  PreferenceStore store(path());
  EXPECT_FALSE(store.getString("count").has_value());
  ASSERT_TRUE(store.setString("name", "y"));
  // Matches raw text, so it also relies on the writer putting a space after the colon.
  EXPECT_NE(fileBytes().indexOf("\"count\": 3"), -1);
}

TEST_F(PreferenceStoreTest, BrokenFileIsSetAsideNotOverwritten) {
  writeFile("{\"a\": \"1\"");  // cut off mid-way
  PreferenceStore store(path());
  EXPECT_FALSE(store.getString("a").has_value());
  ASSERT_TRUE(store.setString("b", "2"));
  QFile aside(path() + ".broken");
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), "{\"a\": \"1\"");
}

// Copying and writing a value recurse once per level, so a file nested deeper than any of ours
// is set aside like an unreadable one instead of overflowing the stack at the next change.
TEST_F(PreferenceStoreTest, AFileNestedDeeperThanAnyOfOursIsSetAside) {
  struct Row {
    int depth;
    bool kept;
  };
  // The arrays sit inside the root object, which the limit leaves out: kMaxJsonDepth brackets are
  // kept, one more is not.
  for (const Row row : {Row{kMaxJsonDepth, true}, Row{kMaxJsonDepth + 1, false}, Row{200000, false}}) {
    SCOPED_TRACE(row.depth);
    // A copy left by the previous row would satisfy or spoil the exists() check below.
    QFile::remove(path() + ".broken");
    const QByteArray text = "{\"a\": \"1\", \"deep\": " + QByteArray(row.depth, '[') + QByteArray(row.depth, ']') + "}";
    writeFile(text);
    PreferenceStore store(path());
    EXPECT_EQ(store.getString("a").has_value(), row.kept);
    ASSERT_TRUE(store.setString("b", "2"));
    EXPECT_EQ(PreferenceStore(path()).getString("b"), "2");
    QFile aside(path() + ".broken");
    EXPECT_EQ(aside.exists(), !row.kept);
    if (!row.kept) {
      ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
      EXPECT_EQ(aside.readAll(), text);
    }
  }
}

TEST_F(PreferenceStoreTest, FailedWriteKeepsTheOldValue) {
  PreferenceStore store(path());
  ASSERT_TRUE(store.setString("a", "1"));
  // A folder in the file's place: no write can replace it.
  ASSERT_TRUE(QFile::remove(path()));
  ASSERT_TRUE(QDir().mkpath(path()));
  EXPECT_FALSE(store.setString("a", "2"));
  EXPECT_FALSE(store.remove("a"));
  // One check covers both failures: neither the rejected "2" nor the rejected removal may linger
  // in memory.
  EXPECT_EQ(store.getString("a"), "1");
}

TEST(PreferenceStoreShared, LivesInTheApplicationSupportFolder) {
  testsupport::TempEnvironment env;
  EXPECT_EQ(folders::applicationSupport(), env.home() + "/.local/share/Quentara/Pellamy启动器");
}

}  // namespace
}  // namespace launcher
