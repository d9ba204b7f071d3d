// The queue between the service and its report database: reports outlive a database that is down,
// restarting or full, checks never wait for it, and a full queue refuses reports plainly.

#include "tools/update-server/report_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>

#include "app/platform/failure.h"
#include "tests/integration/http_get.h"
#include "tests/support/postgres_cluster.h"
#include "tools/update-server/update_server.h"

namespace updateserver {
namespace {

using namespace std::chrono_literals;
using testsupport::PostgresCluster;

// Runs a real UpdateServer on a loopback port and posts startup reports to it while the report
// database is up, down or full, then looks at HTTP answers, log lines and stored rows. The fixture
// owns the server, its port and the collected log; each of its tests hands a queue to serve()
// before sending requests. Log lines arrive through the event loop, so tests poll for them with
// logged(). The last test drives a ReportQueue directly, without a server, to see what its
// destructor reports.
QByteArray reportBody(int n, qsizetype padding = 0) {
  nlohmann::ordered_json report{{"deviceId", "local-" + std::to_string(n)}, {"appVersion", "1.0.0"},
                                {"succeeded", true}};
  if (padding > 0) report["pad"] = std::string(std::size_t(padding), 'x');
  return QByteArray::fromStdString(report.dump());
}

// Short retry times let the queue notice a recovered database quickly; the 200 ms ceiling is what
// the last test reads back as "every 0.2 s at most".
ReportQueue::Options quickOptions(int capacity) {
  ReportQueue::Options options;
  options.capacity = capacity;
  options.firstRetry = 50ms;
  options.longestRetry = 200ms;
  return options;
}

class ReportQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running without a directory.
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(root());
  }

  QString root() const { return dir.filePath("releases"); }
  ReportQueue::Log sink() {
    return [this](const QString& line) { log.append(line); };
  }

  // Call this before post() or check(), which build their URLs from the port set here. Port 0 lets
  // the system pick a free one.
  void serve(std::unique_ptr<ReportQueue> queue) {
    server = std::make_unique<UpdateServer>(root());
    server->setRequestLog(sink());
    server->setReportQueue(std::move(queue));
    port = server->listenOn(QHostAddress(QHostAddress::LocalHost), 0);
  }

  testsupport::PostAnswer post(const QByteArray& body) {
    return testsupport::postJson(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(kStartupReportPath), body);
  }

  int check() {
    return testsupport::httpGet(QStringLiteral("http://127.0.0.1:%1%2?targetApp=pellamy&currentVersion=1.0.0&platform=windows")
                                    .arg(port)
                                    .arg(kCheckUpdatePath))
        .status;
  }

  // Lines from the queue's thread arrive through the event loop.
  bool logged(const QString& text, std::chrono::milliseconds timeout = 10s) {
    QElapsedTimer timer;
    timer.start();
    // The log is searched before the clock is checked, so a line that is already there succeeds
    // even with no time left. Lines are joined, so the text may match any part of one.
    while (!log.join('\n').contains(text)) {
      if (timer.elapsed() > timeout.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  QTemporaryDir dir;
  std::unique_ptr<UpdateServer> server;
  quint16 port = 0;
  QStringList log;
};

// With room for 4, report 0 is stored directly, 1 to 4 wait in memory during the outage, and 5 and
// 6 are refused. After the restart the database must hold exactly 0 to 4.
TEST_F(ReportQueueTest, ReportsWaitWhilePostgresIsDownAndAreAllStoredWhenItIsBack) {
  PostgresCluster cluster;
  ASSERT_EQ(cluster.problem(), QString());
  ASSERT_TRUE(cluster.createDatabase("reports")) << cluster.problem().toStdString();
  const QString url = cluster.url("reports");
  // The form of the location expected in log lines: it has no password, which the last check of
  // this test relies on.
  const QString shown = QStringLiteral("postgresql://reports@127.0.0.1:%1/reports").arg(cluster.port());
  serve(ReportQueue::forLocation(url, quickOptions(4), sink()));

  ASSERT_EQ(post(reportBody(0)).status, 200);
  // Counts through a separately opened store, so the row must already be visible to others when
  // the 200 arrives.
  EXPECT_EQ(ReportStore::open(url)->count(), 1) << "stored before it was answered";

  ASSERT_TRUE(cluster.stop()) << cluster.problem().toStdString();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(post(reportBody(n)).status, 200) << n;
  EXPECT_EQ(server->reportQueue().waiting(), 4);
  EXPECT_EQ(check(), 200) << "checks never wait for the database";
  EXPECT_TRUE(logged(QStringLiteral("startup reports: cannot "))) << log.join('\n').toStdString();
  EXPECT_TRUE(logged(QStringLiteral("keeping reports in memory and trying again"))) << log.join('\n').toStdString();

  // Full: refused, and said so once.
  const testsupport::PostAnswer refused = post(reportBody(5));
  EXPECT_EQ(refused.status, 503);
  // toInt() gives 0 for a missing or non-numeric header, so this also proves that a usable number
  // was sent.
  EXPECT_GE(refused.retryAfter.toInt(), 1) << refused.retryAfter.toStdString();
  EXPECT_EQ(refused.body["error"], "Service Unavailable");
  EXPECT_EQ(refused.body["message"], QStringLiteral("startup reports cannot be stored at the moment; try again in %1 s")
                                         .arg(QString::fromLatin1(refused.retryAfter))
                                         .toStdString());
  EXPECT_EQ(post(reportBody(6)).status, 503);
  // Both refusals appear in the request log, but the queue's own message about being full must
  // appear once, not once per refusal.
  EXPECT_EQ(log.filter(" POST /api/launcher/startupReport 503").size(), 2);
  EXPECT_EQ(log.filter(QStringLiteral("startup reports: the queue is full (4 reports waiting for %1): refusing new "
                                      "reports with 503 until the database takes them")
                           .arg(shown))
                .size(),
            1)
      << log.join('\n').toStdString();

  ASSERT_TRUE(cluster.start()) << cluster.problem().toStdString();
  EXPECT_TRUE(server->reportQueue().waitUntilEmpty(30s));
  EXPECT_TRUE(logged(shown + " takes reports again; storing the 4 waiting")) << log.join('\n').toStdString();
  EXPECT_TRUE(logged("startup reports: every waiting report is stored in " + shown)) << log.join('\n').toStdString();
  QSet<std::string> devices;
  // The url from before the outage is used again, so the restarted cluster has to answer at the
  // same address. A set is compared because order doesn't matter here.
  for (const auto& entry : ReportStore::open(url)->all()) devices.insert(entry.report["deviceId"].get<std::string>());
  EXPECT_EQ(devices, (QSet<std::string>{"local-0", "local-1", "local-2", "local-3", "local-4"}));
  EXPECT_EQ(post(reportBody(7)).status, 200) << "room again";
  EXPECT_FALSE(log.join('\n').contains(cluster.password()));
}

TEST_F(ReportQueueTest, AFullDiskKeepsReportsInMemoryUntilThereIsRoomAgain) {
  const QString location = dir.filePath("reports.sqlite");
  // Atomic because the test changes it while the queue may be calling open from its own thread.
  std::atomic<bool> full{true};
  // While `full`, the database may not grow past its size at opening: SQLite's own "database or
  // disk is full".
  const auto open = [&] {
    auto store = ReportStore::open(location);
    if (full) {
      QSqlQuery query(QSqlDatabase::database(store->connectionName()));
      if (!query.exec("PRAGMA page_count") || !query.next()) throw launcher::Failure("no page count");
      const int pages = query.value(0).toInt();
      query.finish();
      // SQLite keeps this limit per connection, not in the file. Clearing `full` therefore takes
      // effect only when the queue opens a new store, and the stores this test opens itself are
      // never limited.
      if (!query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages))) throw launcher::Failure("no limit");
    }
    return store;
  };
  serve(std::make_unique<ReportQueue>(open, location, quickOptions(100), sink()));

  // The 20000-byte padding needs new pages, so the insert fails at the limit instead of fitting
  // into space left in existing pages. The answer is still 200, as the queue has room for 100.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(post(reportBody(n, 20000)).status, 200) << n;
  EXPECT_TRUE(logged(QStringLiteral("cannot store startup reports in %1: database or disk is full; keeping reports in "
                                    "memory")
                         .arg(location)))
      << log.join('\n').toStdString();
  EXPECT_EQ(check(), 200);
  EXPECT_EQ(server->reportQueue().waiting(), 3);
  EXPECT_EQ(ReportStore::open(location)->count(), 0);

  full = false;
  EXPECT_TRUE(server->reportQueue().waitUntilEmpty(20s));
  const auto stored = ReportStore::open(location)->all();
  ASSERT_EQ(stored.size(), 3);
  // Matching by index checks that the reports were stored in the order they were posted, with
  // their padding intact.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(stored[n].report, nlohmann::json::parse(reportBody(n, 20000).toStdString())) << n;
  EXPECT_TRUE(logged("every waiting report is stored in " + location));
}

TEST(ReportQueueEndTest, ReportsStillWaitingWhenTheQueueEndsAreNamedAsLost) {
  QStringList lines;
  {
    // Opening always throws, so nothing can be stored. `lines` is declared outside the block
    // because the queue still writes to it while being destroyed.
    ReportQueue queue([]() -> std::unique_ptr<ReportStore> { throw launcher::Failure("the database is away"); },
                      QStringLiteral("reports.example"), quickOptions(10), [&](const QString& line) { lines << line; });
    const auto entry = StartupReports::parse(reportBody(1), "10.0.0.1", QDateTime::currentDateTimeUtc());
    EXPECT_EQ(queue.take(entry), ReportQueue::Taken::queued);
    // The same entry taken twice counts as two reports, hence the 2 in the final message.
    EXPECT_EQ(queue.take(entry), ReportQueue::Taken::queued);
    QElapsedTimer timer;
    timer.start();
    while (lines.isEmpty() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(" startup reports: the database is away; keeping reports in memory and trying again, "
                                  "every 0.2 s at most (1 waiting, room for 10)"))
        << lines[0].toStdString();
  }
  // No events are processed after the block ends, so the line about lost reports must have been
  // delivered by the time the destructor returned.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(" startup reports: 2 reports were never stored in reports.example and are lost"))
      << lines[1].toStdString();
}

}  // namespace
}  // namespace updateserver
