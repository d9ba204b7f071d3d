/*
 * Guards the names under which settings are stored. The first tests check the key table itself: no
 * duplicates, and texts that stay fixed. The others run the classes that own keys against a real
 * preference file, or against callbacks, and compare the keys they leave behind with the rows the
 * table assigns to that owner. A key written without a matching row, or a row whose key is not
 * written, therefore shows up as a difference between two sets.
 */
#include "app/config/preference_keys.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <functional>

#include "app/services/launcher_self_update_service.h"
#include "app/services/launcher_service.h"
#include "app/services/update_api_client.h"
#include "app/services/update_http_client.h"
#include "app/services/version_cache_service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

TEST(PreferenceKeysTest, NoTwoRowsShareAKey) {
  QSet<QString> seen;
  // A shared text would make two settings overwrite each other in the same store.
  for (const PreferenceKey& row : preference_keys::kAll) {
    EXPECT_FALSE(seen.contains(row.text())) << row.key;
    seen.insert(row.text());
  }
}

// Files written by earlier builds are read with these texts; changing one loses the value.
TEST(PreferenceKeysTest, KeysKeepTheTextsStoredFilesUse) {
  const std::pair<PreferenceKey, const char*> rows[] = {
      {preference_keys::kInstalledVersion, "pellamy_version"},
      {preference_keys::kWithheldVersion, "pellamy_withheld_version"},
      {preference_keys::kSelfUpdatePending, "launcher_self_update_pending_pellamy_version"},
      {preference_keys::kSelfUpdateFailed, "launcher_self_update_failed_pellamy_version"},
      {preference_keys::kVersionCache, "version_cache"},
      {preference_keys::kSignedEndpoints, "vantrel.signed_endpoints"},
  };
  // Comparing the sizes forces every new table row to be pinned here too; otherwise a key could be
  // added and later renamed without a failure.
  EXPECT_EQ(std::size(rows), preference_keys::kAll.size()) << "a row without a pinned text";
  for (const auto& [row, text] : rows) EXPECT_EQ(row.text(), QString::fromLatin1(text));
  // The launcher names vantrel's own constant rather than a copy of it.
  EXPECT_EQ(preference_keys::kSignedEndpoints.key, vantrel::KeyValueEndpointListStore::kKey);
}

// Each owner, driven through its ordinary calls, leaves behind only the keys the table gives it.
class PreferenceKeyOwners : public testsupport::LauncherFixture {
 protected:
  QString storePath() const { return env.root() + "/owners/preferences.json"; }

  // Reads the JSON file directly instead of asking the store, so it sees what has reached the
  // disk. A missing file or unreadable JSON gives an empty set.
  QSet<QString> storedKeys() const {
    QFile file(storePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QStringList keys = QJsonDocument::fromJson(file.readAll()).object().keys();
    return QSet<QString>(keys.begin(), keys.end());
  }

  static QSet<QString> keysOwnedBy(const char* owner) {
    QSet<QString> keys;
    for (const PreferenceKey& row : preference_keys::kAll) {
      // Owners are compared as text, exactly and with case, so renaming one in the table means
      // changing the string in its test. An unknown owner gives an empty set.
      if (QString::fromUtf8(row.owner) == QString::fromUtf8(owner)) keys.insert(row.text());
    }
    return keys;
  }

  testsupport::FakeClock clock;
};

TEST_F(PreferenceKeyOwners, LauncherServiceWritesItsTwoKeys) {
  PreferenceStore store(storePath());
  LauncherService service(SystemTools::platform(), store);
  // setInstalledVersion and getInstalledVersion are run through runTask, while the withheld
  // version is set and read by direct calls. Both values must be in the file by the time the keys
  // are read.
  testsupport::runTask(service.setInstalledVersion("2.1.0+7"));
  service.withholdVersion("2.0.0+3");
  EXPECT_EQ(storedKeys(), keysOwnedBy("LauncherService"));
  EXPECT_EQ(testsupport::runTask(service.getInstalledVersion()), "2.1.0+7");
  EXPECT_EQ(service.withheldVersion(), "2.0.0+3");
}

TEST_F(PreferenceKeyOwners, VersionCacheServiceWritesItsKey) {
  PreferenceStore store(storePath());
  // The service is a temporary that is gone after this statement, so its key must have been
  // written by then.
  VersionCacheService(store, clock).saveVersionInfo("2.1.0", false, std::nullopt);
  EXPECT_EQ(storedKeys(), keysOwnedBy("VersionCacheService"));
}

TEST_F(PreferenceKeyOwners, SelfUpdateReadsThePendingKeyAndWritesTheFailedOne) {
  PreferenceStore store(storePath());
  // Written with the literal text, not the constant, to stand for a value left by an earlier run.
  // If the constant changed, settlePending would no longer find it.
  ASSERT_TRUE(store.setString("launcher_self_update_pending_pellamy_version", "0.0.1+1"));
  // Each of these objects is built on earlier ones, so the declaration order makes http outlive
  // api, and api outlive updates.
  std::unique_ptr<HttpClient> http = createUpdateHttpClient();
  UpdateApiClient api{*http, PackageSignature(std::nullopt)};
  UpdateService updates{api};
  LauncherSelfUpdateService service(updates, store, LauncherSelfUpdateService::_systemProcessRunner(),
                                    LauncherIdentity{}, Timings{}, clock);
  EXPECT_EQ(service.settlePending(), "0.0.1+1") << "the pending version was not found under its key";
  // Settling moves the version from one key to the other: the pending key is gone and only the
  // failed key remains.
  EXPECT_EQ(storedKeys(), QSet<QString>{preference_keys::kSelfUpdateFailed.text()});
  // Since only one key is left in the file, ownership of both is checked against the table, which
  // may also list further keys for this service.
  EXPECT_TRUE(keysOwnedBy("LauncherSelfUpdateService").contains(QSet<QString>{
      preference_keys::kSelfUpdatePending.text(), preference_keys::kSelfUpdateFailed.text()}));
}

TEST_F(PreferenceKeyOwners, TheEndpointListStoreWritesItsKey) {
  QSet<QString> written;
  // This store works through two callbacks, so no file is involved. The reader reports nothing
  // stored, and the writer collects the keys and ignores the values.
  vantrel::KeyValueEndpointListStore store([](const QString&) { return std::optional<QString>(); },
                                           [&](const QString& key, const QString&) { written.insert(key); });
  testsupport::runTask(store.write({"{}", "c2lnbmF0dXJl"}));
  EXPECT_EQ(written, keysOwnedBy("vantrel::KeyValueEndpointListStore"));
}

}  // namespace
}  // namespace launcher
