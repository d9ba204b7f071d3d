// The startup report database on both of its backends: SQLite in a temporary folder, PostgreSQL in
// a throw-away cluster.

#include "tools/update-server/report_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <latch>
#include <thread>

#include "app/platform/failure.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/report_location.h"

namespace updateserver {

void PrintTo(const Tally& tally, std::ostream* out) { *out << "{" << tally.devices << ", " << tally.addresses << "}"; }

namespace {

using testsupport::PostgresCluster;

enum class Backend { sqlite, postgresql };

// One report of the table: when, from where, and what the launcher said.
struct Sent {
  const char* at;  // UTC, to the millisecond
  const char* from;
  const char* device;
  const char* app;  // nullptr: no client installed
  const char* launcher;
  bool ok;
  const char* stage = nullptr;
  const char* error = nullptr;
  nlohmann::json extra = nlohmann::json::object();
};

StartupReports::Entry entryOf(const Sent& sent) {
  nlohmann::ordered_json report{{"deviceId", sent.device}, {"targetApp", "pellamy"}, {"platform", "windows"},
                                {"hostName", std::string("SHOP-") + sent.device}, {"launcherVersion", sent.launcher}};
  report["appVersion"] = sent.app ? nlohmann::ordered_json(sent.app) : nlohmann::ordered_json(nullptr);
  report["succeeded"] = sent.ok;
  report["stage"] = sent.stage ? nlohmann::ordered_json(sent.stage) : nlohmann::ordered_json(nullptr);
  report["error"] = sent.error ? nlohmann::ordered_json(sent.error) : nlohmann::ordered_json(nullptr);
  for (const auto& [key, value] : sent.extra.items()) report[key] = value;
  return StartupReports::parse(QByteArray::fromStdString(report.dump()), QString::fromLatin1(sent.from),
                               QDateTime::fromString(QString::fromLatin1(sent.at), Qt::ISODateWithMs));
}

QStringList devicesOf(const QList<FailedStart>& starts) {
  QStringList devices;
  for (const FailedStart& start : starts) devices << start.deviceId;
  return devices;
}

class ReportStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    if (GetParam() == Backend::postgresql) {
      cluster = std::make_unique<PostgresCluster>();
      ASSERT_EQ(cluster->problem(), QString());
      ASSERT_TRUE(cluster->createDatabase(QStringLiteral("reports"))) << cluster->problem().toStdString();
    }
  }

  QString location() const {
    return cluster ? cluster->url(QStringLiteral("reports")) : dir.filePath(QStringLiteral("reports.sqlite"));
  }
  std::unique_ptr<ReportStore> open() const { return ReportStore::open(location()); }

  QTemporaryDir dir;
  std::unique_ptr<PostgresCluster> cluster;
};

// Device b rolls back from 1.1.0; c fails on it twice from two addresses, then rolls back from
// 1.2.0, whose own failure never arrived; f fails and recovers; h's two reports share a millisecond;
// a's 07:00 failure arrives after its 08:00 success; i runs a launcher that names no stage or error.
const Sent kTable[] = {
    {"2026-12-15T08:00:00.000Z", "10.0.0.1", "a", "1.0.0", "1.0.4", true},
    {"2026-12-15T08:10:00.000Z", "10.0.0.2", "b", "1.1.0", "1.0.4", false, "launch", "Pellamy没能启动起来",
     {{"probation", true}}},
    {"2026-12-15T08:20:00.000Z", "10.0.0.2", "b", "1.0.0", "1.0.4", true, nullptr, nullptr,
     {{"rolledBackFrom", "1.1.0"}}},
    {"2026-12-15T09:05:00.000Z", "10.0.0.2", "c", "1.1.0", "1.0.5", false, "launch", "Pellamy没能启动起来",
     {{"probation", true}}},
    {"2026-12-15T09:06:00.000Z", "10.0.0.3", "c", "1.1.0", "1.0.5", false, "launch", "Pellamy没能启动起来"},
    {"2026-12-15T09:30:00.000Z", "10.0.0.4", "d", "1.1.0", "1.0.5", true, nullptr, nullptr, {{"packageSigned", true}}},
    {"2026-12-15T10:00:00.000Z", "10.0.0.4", "e", nullptr, "1.0.5", false, "install", "更新没有装完"},
    {"2026-12-15T10:00:00.000Z", "10.0.0.5", "f", "1.1.0", "1.0.5", false, "checkUpdate", "连不上更新服务器"},
    {"2026-12-15T10:45:00.000Z", "10.0.0.5", "f", "1.1.0", "1.0.5", true},
    {"2026-12-15T11:00:00.000Z", "10.0.0.3", "c", "1.0.0", "1.0.5", true, nullptr, nullptr, {{"rolledBackFrom", "1.2.0"}}},
    {"2026-12-15T11:30:00.000Z", "10.0.0.7", "h", "1.1.0", "1.0.5", false, "download", "下载没有完成"},
    {"2026-12-15T11:30:00.000Z", "10.0.0.7", "h", "1.1.0", "1.0.5", true},
    {"2026-12-15T12:00:00.000Z", "10.0.0.8", "i", "1.1.0", "1.0.5", false},
    {"2026-12-15T07:00:00.000Z", "10.0.0.1", "a", "1.0.0", "1.0.4", false, "launch", "Pellamy没能启动起来"},
};

TEST_P(ReportStoreTest, AnswersEveryQueryFromATableOfReports) {
  auto store = open();
  // Half one by one, half in one transaction.
  QList<StartupReports::Entry> rest;
  for (std::size_t n = 0; n < std::size(kTable); ++n) {
    if (n < 7) {
      store->add(entryOf(kTable[n]));
    } else {
      rest.append(entryOf(kTable[n]));
    }
  }
  store->add(rest);
  EXPECT_EQ(store->count(), 14);

  const auto all = store->all();
  ASSERT_EQ(all.size(), 14);
  EXPECT_EQ(all.first().receivedAt, "2026-12-15T07:00:00.000Z") << "by the time received, not by arrival";
  EXPECT_EQ(all.first().report["error"], "Pellamy没能启动起来");
  EXPECT_EQ(all[1].from, "10.0.0.1");
  EXPECT_EQ(all.last().report["deviceId"], "i");
  EXPECT_EQ(all[3].report, entryOf(kTable[2]).report) << "the whole report, as sent";

  struct Row {
    const char* target;
    const char* version;
    Tally on, successes, failures, probationFailures, rollbacks;
  };
  const Row expected[] = {
      {"pellamy", "1.2.0", {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}},
      {"pellamy", "1.1.0", {4, 4}, {3, 3}, {5, 5}, {2, 1}, {1, 1}},
      {"pellamy", "1.0.0", {3, 3}, {3, 3}, {1, 1}, {0, 0}, {0, 0}},
      {"pellamy", "", {1, 1}, {0, 0}, {1, 1}, {0, 0}, {0, 0}},
      // Probation and rollbacks name client versions: never the launcher's.
      {"launcher", "1.0.5", {6, 5}, {4, 4}, {5, 6}, {0, 0}, {0, 0}},
      {"launcher", "1.0.4", {2, 2}, {2, 2}, {2, 2}, {0, 0}, {0, 0}},
  };
  const QList<VersionSummary> versions = store->versions();
  ASSERT_EQ(versions.size(), qsizetype(std::size(expected)));
  for (qsizetype n = 0; n < versions.size(); ++n) {
    const Row& row = expected[n];
    const VersionSummary& got = versions[n];
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(row.target), QLatin1String(row.version)).toStdString());
    EXPECT_EQ(got.targetApp, row.target);
    EXPECT_EQ(got.version, row.version);
    EXPECT_EQ(got.on, row.on);
    EXPECT_EQ(got.successes, row.successes);
    EXPECT_EQ(got.failures, row.failures);
    EXPECT_EQ(got.probationFailures, row.probationFailures);
    EXPECT_EQ(got.rollbacks, row.rollbacks);
  }

  const auto hours = [](const QList<HourlyStarts>& list) {
    QStringList out;
    for (const HourlyStarts& h : list) {
      out << QStringLiteral("%1 %2/%3").arg(h.hour.toString(Qt::ISODate)).arg(h.successes).arg(h.failures);
    }
    return out;
  };
  EXPECT_EQ(hours(store->hourly(QDateTime::fromString("2026-12-15T08:00:00Z", Qt::ISODate))),
            (QStringList{"2026-12-15T08:00:00Z 2/1", "2026-12-15T09:00:00Z 1/2", "2026-12-15T10:00:00Z 1/2",
                         "2026-12-15T11:00:00Z 2/1", "2026-12-15T12:00:00Z 0/1"}));
  // From a time within an hour: a report received at exactly that time counts.
  EXPECT_EQ(hours(store->hourly(QDateTime::fromString("2026-12-15T17:30:00+08:00", Qt::ISODate))),
            (QStringList{"2026-12-15T09:00:00Z 1/0", "2026-12-15T10:00:00Z 1/2", "2026-12-15T11:00:00Z 2/1",
                         "2026-12-15T12:00:00Z 0/1"}));
  EXPECT_TRUE(store->hourly(QDateTime::fromString("2026-12-16T00:00:00Z", Qt::ISODate)).isEmpty());

  const QList<FailureKind> kinds = store->failureKinds();
  ASSERT_EQ(kinds.size(), 5);
  EXPECT_EQ(kinds[0].stage, "launch");
  EXPECT_EQ(kinds[0].error, "Pellamy没能启动起来");
  EXPECT_EQ(kinds[0].tally, (Tally{3, 3}));
  EXPECT_EQ(kinds[0].lastAt, "2026-12-15T09:06:00.000Z");
  QStringList rest4;
  for (qsizetype n = 1; n < kinds.size(); ++n) {
    rest4 << QStringLiteral("%1|%2|%3/%4|%5")
                 .arg(kinds[n].stage, kinds[n].error)
                 .arg(kinds[n].tally.devices)
                 .arg(kinds[n].tally.addresses)
                 .arg(kinds[n].lastAt);
  }
  EXPECT_EQ(rest4, (QStringList{"-|-|1/1|2026-12-15T12:00:00.000Z", "download|下载没有完成|1/1|2026-12-15T11:30:00.000Z",
                                "checkUpdate|连不上更新服务器|1/1|2026-12-15T10:00:00.000Z",
                                "install|更新没有装完|1/1|2026-12-15T10:00:00.000Z"}));

  // e and f failed in the same millisecond: the one stored last is the newer.
  const QList<FailedStart> latest = store->latestFailures(3);
  EXPECT_EQ(devicesOf(latest), (QStringList{"i", "h", "f"}));
  EXPECT_EQ(devicesOf(store->latestFailures(100)).size(), 8);
  const FailedStart& h = latest[1];
  EXPECT_EQ(h.receivedAt, "2026-12-15T11:30:00.000Z");
  EXPECT_EQ(h.from, "10.0.0.7");
  EXPECT_EQ(h.hostName, "SHOP-h");
  EXPECT_EQ(h.appVersion, "1.1.0");
  EXPECT_EQ(h.launcherVersion, "1.0.5");
  EXPECT_EQ(h.stage, "download");
  EXPECT_EQ(h.error, "下载没有完成");
  EXPECT_FALSE(h.probation);
  EXPECT_TRUE(store->latestFailures(100)[5].probation) << "c's 09:05 failure";

  // a's late 07:00 failure is older than its success; h's success was stored after its failure.
  const QList<FailedStart> failing = store->failingDevices(10);
  EXPECT_EQ(devicesOf(failing), (QStringList{"i", "e"}));
  EXPECT_EQ(failing[1].appVersion, "") << "none installed";
  EXPECT_EQ(devicesOf(store->failingDevices(1)), QStringList{"i"});

  struct Health {
    const char* target;
    const char* version;
    ReleaseHealth expected;
  };
  const Health healths[] = {
      {"pellamy", "1.1.0", {{6, 6}, {5, 5}, {2, 1}}},
      {"pellamy", "1.2.0", {{1, 1}, {1, 1}, {1, 1}}},  // only a rollback from it
      {"pellamy", "1.0.0", {{3, 3}, {1, 1}, {0, 0}}},
      {"pellamy", "9.9.9", {{0, 0}, {0, 0}, {0, 0}}},
      {"launcher", "1.0.4", {{2, 2}, {2, 2}, {0, 0}}},
      {"launcher", "1.0.5", {{6, 6}, {5, 6}, {0, 0}}},
      {"launcher", "1.1.0", {{0, 0}, {0, 0}, {0, 0}}},  // a client version is not a launcher version
  };
  for (const Health& row : healths) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(row.target), QLatin1String(row.version)).toStdString());
    const ReleaseHealth got = store->health(QString::fromLatin1(row.target), QString::fromLatin1(row.version));
    EXPECT_EQ(got.devices, row.expected.devices);
    EXPECT_EQ(got.failing, row.expected.failing);
    EXPECT_EQ(got.failingOnProbation, row.expected.failingOnProbation);
  }
  EXPECT_THROW(store->health(QStringLiteral("cashier"), QStringLiteral("1.0.0")), UsageFailure);

  // Another connection sees the same.
  EXPECT_EQ(open()->versions().size(), versions.size());
}

TEST_P(ReportStoreTest, KeepsAnyJsonObjectAsSentAndCountsWhatItCannotRead) {
  auto store = open();
  const QByteArray bodies[] = {
      R"({})",  // nothing at all: device "-"
      R"({"deviceId":42,"succeeded":"yes","probation":true,"rolledBackFrom":""})",
      R"({"deviceId":"nul\u0000inside","hostName":"a\u0000b","succeeded":false,"stage":"launch","error":"x"})",
      R"({"deviceId":"z","appVersion":"1.0.0","succeeded":true,"nested":{"list":[1,2,{"deep":null}]},"emoji":"🧾"})",
  };
  for (const QByteArray& body : bodies) store->add(StartupReports::parse(body, "10.9.9.9", QDateTime::currentDateTimeUtc()));
  const auto all = store->all();
  ASSERT_EQ(all.size(), 4);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(all[n].report, nlohmann::json::parse(bodies[n].toStdString())) << n;
  // Neither a number nor "yes" is a device or a success; an empty rollback is none.
  const QList<FailedStart> failing = store->failingDevices(10);
  EXPECT_EQ(devicesOf(failing), (QStringList{QString::fromUtf8("nul\xEF\xBF\xBDinside"), "-"}));
  const QList<VersionSummary> versions = store->versions();
  for (const VersionSummary& summary : versions) EXPECT_EQ(summary.rollbacks, Tally{}) << summary.version.toStdString();
  EXPECT_EQ(store->health(kTargetPellamy, "").devices, Tally{}) << "no version is no release";
}

TEST_P(ReportStoreTest, ImportsAJsonlFileOnceEvenFromTwoServicesAtOnce) {
  QByteArray lines;
  for (int n = 0; n < 30; ++n) {
    nlohmann::ordered_json line{{"receivedAt", QStringLiteral("2026-12-15T08:%1:00.000Z").arg(n, 2, 10, QLatin1Char('0')).toStdString()},
                                {"from", "10.0.0.1"},
                                {"report", {{"deviceId", "d" + std::to_string(n)}, {"appVersion", "1.0.0"}, {"succeeded", n % 3 != 0}}}};
    lines += QByteArray::fromStdString(line.dump()) + '\n';
    if (n == 10) lines += "{\"receivedAt\":\"2026-12-15T08:10:30.000Z\",\"from\":\"10.0.0.1\",\"rep\n";  // cut by a crash
    if (n == 20) lines += "\n[1,2]\n";
  }
  const QString path = dir.filePath("startup_reports.jsonl");
  testsupport::writeFile(path, lines);

  // Two services starting together on one database: the file goes in once.
  JsonlImport first;
  JsonlImport second;
  std::latch ready(2);
  const auto importing = [&](JsonlImport& result) {
    std::unique_ptr<ReportStore> store;
    try {
      store = open();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    // Arrived at even after a failure, so the other thread does not wait for ever.
    ready.arrive_and_wait();
    if (!store) return;
    try {
      result = store->importJsonl(path);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  };
  std::thread one([&] { importing(first); });
  std::thread two([&] { importing(second); });
  one.join();
  two.join();
  ASSERT_NE(first.earlier, second.earlier) << first.added << " and " << second.added;
  const JsonlImport& done = first.earlier ? second : first;
  const JsonlImport& found = first.earlier ? first : second;
  EXPECT_EQ(done.added, 30);
  EXPECT_EQ(done.unreadableLines, 2);
  EXPECT_EQ(found.added, 0);
  EXPECT_EQ(found.reportsThen, 30);
  EXPECT_EQ(found.importedAt, done.importedAt);

  auto store = open();
  EXPECT_EQ(store->count(), 30);
  EXPECT_EQ(store->all()[10].report["deviceId"], "d10");
  EXPECT_EQ(store->versions()[0].failures, (Tally{10, 1}));

  // The same content under another name (a copied root) is the same reports.
  const QString copy = dir.filePath("copy.jsonl");
  ASSERT_TRUE(QFile::copy(path, copy));
  EXPECT_TRUE(store->importJsonl(copy).earlier);
  // A file that an older service went on writing adds what it wrote since.
  testsupport::writeFile(copy, lines + R"({"receivedAt":"2026-12-15T09:00:00.000Z","from":"10.0.0.2","report":{"deviceId":"late"}})" "\n");
  const JsonlImport grown = store->importJsonl(copy);
  EXPECT_FALSE(grown.earlier);
  EXPECT_EQ(grown.added, 1);
  EXPECT_EQ(grown.alreadyStored, 30);
  EXPECT_EQ(store->count(), 31);
  EXPECT_EQ(store->all().last().report["deviceId"], "late");

  try {
    store->importJsonl(dir.filePath("nowhere.jsonl"));
    ADD_FAILURE() << "imported a missing file";
  } catch (const launcher::Failure& failure) {
    EXPECT_TRUE(failure.message().startsWith("cannot read " + dir.filePath("nowhere.jsonl"))) << failure.message().toStdString();
  }
}

TEST_P(ReportStoreTest, TwoWritersAtOnceLoseNoReport) {
  constexpr int kEach = 150;
  std::latch start(2);
  std::atomic<int> failures{0};
  const auto writing = [&](int writer) {
    // Both make the tables at once on a fresh database, too.
    start.arrive_and_wait();
    try {
      const auto store = open();
      for (int n = 0; n < kEach; ++n) {
        store->add(StartupReports::parse(QStringLiteral(R"({"deviceId":"w%1-%2","succeeded":true})").arg(writer).arg(n).toUtf8(),
                                         QStringLiteral("10.0.0.%1").arg(writer), QDateTime::currentDateTimeUtc()));
      }
    } catch (const std::exception& error) {
      ADD_FAILURE() << "writer " << writer << ": " << error.what();
      ++failures;
    }
  };
  std::thread one(writing, 1);
  std::thread two(writing, 2);
  one.join();
  two.join();
  ASSERT_EQ(failures, 0);
  auto store = open();
  EXPECT_EQ(store->count(), 2 * kEach);
  const QList<VersionSummary> versions = store->versions();
  ASSERT_FALSE(versions.isEmpty());
  EXPECT_EQ(versions[0].successes, (Tally{2 * kEach, 2}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportStoreTest, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

TEST(ReportLocationTest, ReadsFilesAndPostgresUrlsAndNeverShowsThePassword) {
  struct Row {
    const char* text;
    ReportLocation::Kind kind;
    const char* shown;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* database;
  };
  using Kind = ReportLocation::Kind;
  const Row rows[] = {
      {"sqlite:/srv/updates/reports.sqlite", Kind::sqlite, "/srv/updates/reports.sqlite", "", -1, "", "", ""},
      {"reports.sqlite", Kind::sqlite, "reports.sqlite", "", -1, "", "", ""},
      {"postgresql://rep:S%40kr1t@db.example.cn:5433/reports", Kind::postgresql, "postgresql://rep@db.example.cn:5433/reports",
       "db.example.cn", 5433, "rep", "S@kr1t", "reports"},
      {"postgres://rep@[::1]/reports?sslmode=require&connect_timeout=3", Kind::postgresql,
       "postgresql://rep@[::1]/reports?sslmode=require", "::1", -1, "rep", "", "reports"},
      {"postgresql://rep@:5433/reports?host=/run/postgresql", Kind::postgresql,
       "postgresql://rep@:5433/reports?host=/run/postgresql", "/run/postgresql", 5433, "rep", "", "reports"},
      {"postgresql:///reports", Kind::postgresql, "postgresql:///reports", "", -1, "", "", "reports"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ReportLocation location = ReportLocation::parse(QString::fromUtf8(row.text));
    EXPECT_EQ(location.kind, row.kind);
    EXPECT_EQ(location.shown(), row.shown);
    if (row.kind == Kind::sqlite) continue;
    EXPECT_EQ(location.host, row.host);
    EXPECT_EQ(location.port, row.port);
    EXPECT_EQ(location.user, row.user);
    EXPECT_EQ(location.password, row.password);
    EXPECT_EQ(location.database, row.database);
  }
  EXPECT_EQ(ReportLocation::parse("postgresql://h/db").connectTimeoutSeconds, 10) << "never waits for ever";
  EXPECT_EQ(ReportLocation::parse("postgresql://h/db?connect_timeout=3").connectTimeoutSeconds, 3);

  struct Bad {
    const char* text;
    const char* mentions;
  };
  const Bad bad[] = {
      {"", "--reports-db"},
      {"sqlite:", "file name"},
      {"mysql://rep:Sekr1t@h/db", "only SQLite files and postgresql:// URLs"},
      {"postgresql://rep:Sekr1t@h/", "name one database"},
      {"postgresql://rep:Sekr1t@h/a/b", "name one database"},
      {"postgresql://rep:Sekr1t@h/db?password=Sekr1t", "unknown parameter \"password\""},
      {"postgresql://rep:Sekr1t@h/db?sslmode=sometimes", "sslmode must be one of"},
      {"postgresql://rep:Sekr1t@h/db?connect_timeout=0", "connect_timeout"},
      {"postgresql://rep:Sekr1t@h/db?options=-c%20x", "unknown parameter \"options\""},
      {"postgresql://rep:Sekr1t@h/db?sslmode=require%20host=evil", "sslmode must be one of"},
  };
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.text);
    try {
      ReportLocation::parse(QString::fromUtf8(row.text));
      ADD_FAILURE() << "taken";
    } catch (const UsageFailure& failure) {
      EXPECT_TRUE(failure.message().contains(QLatin1String(row.mentions))) << failure.message().toStdString();
      EXPECT_FALSE(failure.message().contains("Sekr1t")) << failure.message().toStdString();
    }
  }
}

TEST(ReportStoreOpenTest, ADatabaseThatCannotBeOpenedIsAFailureNamingItWithoutItsPassword) {
  QTemporaryDir dir;
  PostgresCluster cluster;
  ASSERT_EQ(cluster.problem(), QString());
  ASSERT_TRUE(cluster.createDatabase("reports")) << cluster.problem().toStdString();
  testsupport::writeFile(dir.filePath("not-a-database.sqlite"), QByteArray(4096, 'x'));

  const QString wrongPassword = QStringLiteral("postgresql://reports:Wr0ngPassw0rd@127.0.0.1:%1/reports").arg(cluster.port());
  struct Row {
    QString location;
    QString mentions;
  };
  const Row rows[] = {
      {dir.filePath("missing/reports.sqlite"),
       "cannot open the report database " + dir.filePath("missing/reports.sqlite") + ": unable to open database file"},
      {dir.filePath("not-a-database.sqlite"), "cannot open the report database " + dir.filePath("not-a-database.sqlite") +
                                                  ": file is not a database"},
      {wrongPassword, QStringLiteral("cannot open the report database postgresql://reports@127.0.0.1:%1/reports: ")
                          .arg(cluster.port())},
      {cluster.url("no_such_database"), QStringLiteral("database \"no_such_database\" does not exist")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location.toStdString());
    try {
      ReportStore::open(row.location);
      ADD_FAILURE() << "opened";
    } catch (const launcher::Failure& failure) {
      EXPECT_TRUE(failure.message().contains(row.mentions)) << failure.message().toStdString();
      EXPECT_FALSE(failure.message().contains("Wr0ngPassw0rd")) << failure.message().toStdString();
      EXPECT_FALSE(failure.message().contains(cluster.password())) << failure.message().toStdString();
    }
  }
}

TEST(ReportStoreOpenTest, PostgresTakesThePasswordFromTheEnvironmentAndASocketFolder) {
  PostgresCluster cluster;
  ASSERT_EQ(cluster.problem(), QString());
  ASSERT_TRUE(cluster.createDatabase("reports")) << cluster.problem().toStdString();
  {
    auto store = ReportStore::open(cluster.socketUrl("reports"));
    EXPECT_TRUE(store->location().contains("?host=")) << store->location().toStdString();
    store->add(StartupReports::parse(R"({"deviceId":"s","succeeded":true})", "10.0.0.1", QDateTime::currentDateTimeUtc()));
  }
  const QByteArray saved = qgetenv("PGPASSWORD");
  qputenv("PGPASSWORD", cluster.password().toUtf8());
  try {
    EXPECT_EQ(ReportStore::open(cluster.urlWithoutPassword("reports"))->count(), 1);
  } catch (const launcher::Failure& failure) {
    ADD_FAILURE() << failure.message().toStdString();
  }
  qputenv("PGPASSWORD", "not-it");
  EXPECT_THROW(ReportStore::open(cluster.urlWithoutPassword("reports")), launcher::Failure);
  if (saved.isNull()) {
    qunsetenv("PGPASSWORD");
  } else {
    qputenv("PGPASSWORD", saved);
  }
}

}  // namespace
}  // namespace updateserver
