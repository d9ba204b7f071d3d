/*
 * Keeps startup reports in SQLite or PostgreSQL and answers the questions about releases from
 * them. ReportStore::open registers a named Qt connection, opens it and prepares the tables; the
 * destructor closes and removes it. Each operation looks the connection up by name through a
 * short-lived Statements object, which runs the text from reportsql and turns database errors into
 * Failure. Writes, and answers made of several queries, run inside a transaction. Results are read
 * by column position, so the statements and the reading code must change together.
 */
#include "tools/update-server/report_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <type_traits>

#include "app/platform/failure.h"
#include "app/services/version_cache_service.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/report_location.h"
#include "tools/update-server/report_sql.h"

namespace updateserver {

namespace {

using launcher::Failure;
using reportsql::Dialect;

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kDefaultFile = "startup_reports.sqlite";

// Qt's connection names are shared by the whole process, and adding a name twice replaces the
// first connection. The counter gives each store its own name, and is atomic because stores may be
// opened on different threads.
std::atomic<quint64> nextConnection{0};

// The database's own words, on one line.
QString problemOf(const QSqlError& error) {
  // simplified() folds line breaks and runs of spaces into single spaces. The driver's text is
  // used only when the database gave none.
  QString text = error.databaseText().simplified();
  if (text.isEmpty()) text = error.driverText().simplified();
  return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

QVariant textValue(const std::optional<QString>& text) {
  // A null value that still carries the string type, so the driver binds it as a text NULL.
  if (!text) return QVariant(QMetaType::fromType<QString>());
  // PostgreSQL refuses NUL in text; the report column keeps the exact value, escaped.
  QString value = *text;
  return value.replace(QChar(0), QChar(0xFFFD));
}

Tally tallyOf(const QVariant& devices, const QVariant& addresses) {
  return Tally{devices.toInt(), addresses.toInt()};
}

// Runs statements on one connection and turns every failure into a Failure naming the location.
class Statements {
 public:
  // The false keeps Qt from opening the connection as a side effect of looking it up. Only a
  // reference to `shown` is kept, so the string must outlive this object; callers pass the store's
  // own _shown.
  Statements(const QString& connection, const QString& shown, Dialect dialect)
      : _db(QSqlDatabase::database(connection, false)), _shown(shown), _dialect(dialect) {}

  QSqlQuery run(const QString& sql, const QVariantList& values = {}) {
    QSqlQuery query(_db);
    // Rows can only be read once, from first to last, which spares Qt from caching the whole
    // result.
    query.setForwardOnly(true);
    // PostgreSQL prepares only queries and changes to rows, not SET, BEGIN or CREATE.
    if (values.isEmpty()) {
      if (!query.exec(sql)) fail(query.lastError());
      return query;
    }
    if (!query.prepare(sql)) fail(query.lastError());
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) fail(query.lastError());
    return query;
  }
  // One value of a one-row answer.
  QVariant single(const QString& sql, const QVariantList& values = {}, int column = 0) {
    QSqlQuery query = run(sql, values);
    // A count gives a row even over an empty table, so no row at all is treated as a failure and
    // not as zero.
    if (!query.next()) throw Failure(QStringLiteral("%1: no answer to a count").arg(_shown));
    return query.value(column);
  }

  // Runs work in a transaction; rolls it back and rethrows when anything fails.
  template <typename Work>
  auto transaction(const QString& begin, Work&& work) {
    // Outside the try: when the transaction does not even start, there is nothing to roll back.
    run(begin);
    try {
      // A void result cannot be held in a variable, so work without a result needs its own branch.
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        run(QStringLiteral("COMMIT"));
      } else {
        // The result is held until COMMIT has succeeded. When COMMIT fails, the caller gets the
        // failure and never a result that was not saved.
        auto result = work();
        run(QStringLiteral("COMMIT"));
        return result;
      }
    } catch (...) {
      // The outcome of ROLLBACK is ignored on purpose: on a lost connection it fails too, and the
      // first error is the one the caller needs.
      QSqlQuery(_db).exec(QStringLiteral("ROLLBACK"));
      throw;
    }
  }
  template <typename Work>
  auto writing(Work&& work) {
    // Takes the dialect's own start, which on SQLite claims the write lock before the first
    // statement runs.
    return transaction(reportsql::beginWrite(_dialect), std::forward<Work>(work));
  }
  template <typename Work>
  auto reading(Work&& work) {
    return transaction(reportsql::beginRead(_dialect), std::forward<Work>(work));
  }

  [[noreturn]] void fail(const QSqlError& error) const {
    throw Failure(QStringLiteral("%1: %2").arg(_shown, problemOf(error)));
  }

 private:
  QSqlDatabase _db;
  const QString& _shown;
  Dialect _dialect;
};

}  // namespace

std::unique_ptr<ReportStore> ReportStore::open(const QString& text) {
  const ReportLocation location = ReportLocation::parse(text);
  const bool postgres = location.kind == ReportLocation::Kind::postgresql;
  const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
  // Checked first so that the message can name the missing package instead of Qt's general driver
  // error.
  if (!QSqlDatabase::isDriverAvailable(driver)) {
    throw Failure(QStringLiteral("cannot open the report database %1: Qt's %2 driver is not installed (Debian: %3)")
                      .arg(location.shown(), driver,
                           postgres ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite")));
  }
  const QString name = QStringLiteral("update-server-reports-%1").arg(++nextConnection);
  // From here the connection is registered: the store removes it, or this function does.
  std::unique_ptr<ReportStore> store(new ReportStore(name, location.shown(), postgres));
  {
    // The handle lives in its own block. If open() fails, it is destroyed before the store, whose
    // destructor then removes the connection with no handle left on it.
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    if (postgres) {
      db.setHostName(location.host);
      // A port of -1, when the URL named none, is Qt's own value for "not set", so the driver's
      // default applies.
      db.setPort(location.port);
      db.setDatabaseName(location.database);
      db.setUserName(location.user);
      db.setPassword(location.password);
      // Qt takes connection options as one text separated by semicolons, for example
      // "connect_timeout=10;sslmode=require".
      QStringList options{QStringLiteral("connect_timeout=%1").arg(location.connectTimeoutSeconds)};
      if (!location.sslMode.isEmpty()) options << QStringLiteral("sslmode=") + location.sslMode;
      db.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
      db.setDatabaseName(location.path);
      db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    }
    if (!db.open()) {
      throw Failure(QStringLiteral("cannot open the report database %1: %2").arg(location.shown(), problemOf(db.lastError())));
    }
  }
  try {
    store->_prepareSchema();
  } catch (const Failure& failure) {
    // The message from Statements already begins with the location, so only the opening words are
    // added. The store is destroyed on the way out, which removes the connection.
    throw Failure(QStringLiteral("cannot open the report database %1").arg(failure.message()));
  }
  return store;
}

QString ReportStore::defaultLocation(const QString& root) {
  return QDir(root).filePath(QString::fromLatin1(kDefaultFile));
}

// Only keeps the names. The connection is registered and opened by open(), which is why a store is
// made through it.
ReportStore::ReportStore(QString connection, QString shown, bool postgres)
    : _connection(std::move(connection)), _shown(std::move(shown)), _postgres(postgres) {}

ReportStore::~ReportStore() {
  {
    // The block ends the handle's life before removeDatabase, since Qt warns about a connection
    // that is still in use when it is removed.
    QSqlDatabase db = QSqlDatabase::database(_connection, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(_connection);
}

void ReportStore::_prepareSchema() {
  const Dialect dialect = _postgres ? Dialect::postgresql : Dialect::sqlite;
  Statements sql(_connection, _shown, dialect);
  // Two services creating the tables at once: PostgreSQL lets one of them fail; the next try finds
  // them made. On a fresh SQLite file the switch to WAL can meet the other's lock without waiting
  // for it ("database is locked"), so it is tried again the same way.
  for (int attempt = 1;; ++attempt) {
    try {
      // Outside the transaction, because SQLite cannot switch to WAL inside one. After a failed
      // attempt these statements run again along with the schema.
      for (const QString& statement : reportsql::session(dialect)) sql.run(statement);
      // All tables and indexes are made together or not at all, so a failed attempt leaves no
      // half-made schema for the next one.
      sql.transaction(QStringLiteral("BEGIN"), [&] {
        for (const QString& statement : reportsql::schema(dialect)) sql.run(statement);
      });
      return;
    } catch (const Failure&) {
      // Five attempts with pauses of 50, 100, 150 and 200 ms between them, half a second in all;
      // the fifth failure goes to the caller. Every Failure is retried, not only a lock.
      if (attempt == 5) throw;
      QThread::msleep(50 * attempt);
    }
  }
}

void ReportStore::add(const StartupReports::Entry& entry) { add(QList<StartupReports::Entry>{entry}); }

// Stores the whole list in one transaction. ReportQueue depends on this: it keeps a failed batch
// and sends it again whole, which would double the rows if part of the first try had stayed.
void ReportStore::add(const QList<StartupReports::Entry>& entries) {
  if (entries.isEmpty()) return;
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  try {
    sql.writing([&] { _insert(entries); });
  } catch (const Failure& failure) {
    throw Failure(QStringLiteral("cannot store startup reports in %1").arg(failure.message()));
  }
}

// Starts no transaction of its own: add() and importJsonl() call it inside theirs. Both statements
// are prepared once and run again for each entry. With skipStored, entries already in the table
// are passed over, and the returned number counts only the rows added.
int ReportStore::_insert(const QList<StartupReports::Entry>& entries, bool skipStored) {
  const QSqlDatabase db = QSqlDatabase::database(_connection, false);
  QSqlQuery query(db);
  QSqlQuery find(db);
  if (!query.prepare(QString::fromLatin1(reportsql::kInsert)) ||
      (skipStored && !find.prepare(QString::fromLatin1(reportsql::kFindReport)))) {
    // Either statement may be the one that failed to prepare; the insert is prepared first, so its
    // error is looked at first.
    throw Failure(QStringLiteral("%1: %2").arg(_shown, problemOf(query.lastError().isValid() ? query.lastError() : find.lastError())));
  }
  int inserted = 0;
  for (const StartupReports::Entry& entry : entries) {
    // The same text is compared by the lookup and stored by the insert, so a report stored here is
    // found again by a later import.
    const QString text = QString::fromStdString(entry.report.dump());
    if (skipStored) {
      find.bindValue(0, entry.receivedAt);
      find.bindValue(1, entry.from);
      find.bindValue(2, text);
      if (!find.exec()) throw Failure(QStringLiteral("%1: %2").arg(_shown, problemOf(find.lastError())));
      const bool stored = find.next();
      // Ends the lookup's result before the insert and before the next lookup. Rows inserted
      // earlier in this transaction are visible to it, so a report that occurs twice in one file
      // is stored once.
      find.finish();
      if (stored) continue;
    }
    const ReportFields fields = ReportFields::of(entry.report);
    // In the order of the columns of kInsert, 14 values in all; a change to one needs the same
    // change to the other. Flags go in as 0 or 1, which both databases take for the same column.
    const QVariantList values = {
        textValue(entry.receivedAt),
        textValue(entry.from),
        textValue(fields.deviceId),
        textValue(fields.hostName),
        textValue(fields.targetApp),
        textValue(fields.appVersion),
        textValue(fields.launcherVersion),
        int(fields.succeeded),
        textValue(fields.stage),
        textValue(fields.error),
        int(fields.probation),
        textValue(fields.rolledBackFrom),
        int(fields.packageSigned),
        text,
    };
    // Bound by position, so each value replaces the one left by the entry before, including with
    // NULL.
    for (int i = 0; i < values.size(); ++i) query.bindValue(i, values[i]);
    if (!query.exec()) throw Failure(QStringLiteral("%1: %2").arg(_shown, problemOf(query.lastError())));
    ++inserted;
  }
  return inserted;
}

JsonlImport ReportStore::importJsonl(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw Failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  }
  // Read once, so the hash and the parsed reports come from the same bytes even if the file is
  // being written to.
  const QByteArray bytes = file.readAll();
  // By content: the same file reached by another path, or copied to a second service's root, is
  // still the same reports.
  const QString source =
      QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  const StartupReports::Loaded loaded = StartupReports::parseLines(bytes);
  JsonlImport result;
  result.unreadableLines = loaded.unreadableLines;

  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  // Fills `result` as a side effect when a record exists. It runs inside the transaction before
  // importing, and again after a failure to see whether another service has finished the import.
  const auto findEarlier = [&] {
    QSqlQuery found = sql.run(QString::fromLatin1(reportsql::kFindImport), {source});
    if (!found.next()) return false;
    result.earlier = true;
    result.importedAt = found.value(0).toString();
    result.reportsThen = found.value(1).toInt();
    return true;
  };
  try {
    // The record and the reports are committed together. If an insert fails, the record goes too,
    // and the file can be imported again later.
    const bool earlier = sql.writing([&] {
      if (findEarlier()) return true;
      result.importedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
      // Recorded first: a second service importing the same file at once waits here for this
      // transaction, then finds the record taken.
      sql.run(QString::fromLatin1(reportsql::kRecordImport),
              {source, QDir(path).absolutePath(), result.importedAt, int(loaded.entries.size()), loaded.unreadableLines});
      // A service of an older release may have gone on writing the file after an earlier import.
      result.added = _insert(loaded.entries, true);
      // Of 10 reports in the file with 3 stored before, 7 are added and 3 are reported as already
      // stored.
      result.alreadyStored = int(loaded.entries.size()) - result.added;
      return false;
    });
    // For a first import this is the number of readable reports in the file, whether added now or
    // stored before; for an earlier one findEarlier has set it from the record.
    if (!earlier) result.reportsThen = int(loaded.entries.size());
    return result;
  } catch (const Failure& failure) {
    // Lost the race to the other service: its record is there now.
    try {
      // The failed transaction has been rolled back by now, which matters on PostgreSQL: it
      // refuses further queries inside a failed one. If this lookup fails as well, the first
      // failure is the one reported.
      if (findEarlier()) return result;
    } catch (const Failure&) {
    }
    throw Failure(QStringLiteral("cannot import %1 into %2").arg(path, failure.message()));
  }
}

qint64 ReportStore::count() {
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  return sql.single(QString::fromLatin1(reportsql::kCount)).toLongLong();
}

// Loads the complete table into memory, so the cost grows with each stored report.
QList<StartupReports::Entry> ReportStore::all() {
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  QSqlQuery query = sql.run(QString::fromLatin1(reportsql::kAll));
  QList<StartupReports::Entry> entries;
  while (query.next()) {
    const QByteArray text = query.value(2).toString().toUtf8();
    // The false makes the parser return a discarded value instead of throwing. Such text becomes
    // an empty object, so one bad row neither stops the reading nor drops its entry.
    nlohmann::json report = nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!report.is_object()) report = nlohmann::json::object();
    entries.append({query.value(0).toString(), query.value(1).toString(), std::move(report)});
  }
  return entries;
}

// Merges several grouped queries into one summary per target and version. A version that occurs in
// only one of them still gets a row, with its other tallies left at their defaults.
QList<VersionSummary> ReportStore::versions() {
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  QMap<QPair<QString, QString>, VersionSummary> rows;
  // Finds the summary for the key or makes it, so the order in which the queries mention a version
  // does not matter.
  const auto row = [&rows](const QString& target, const QString& version) -> VersionSummary& {
    VersionSummary& summary = rows[{target, version}];
    summary.targetApp = target;
    summary.version = version;
    return summary;
  };
  // One read transaction around all the queries; without it a report stored in between could show
  // in one tally and be absent from another.
  sql.reading([&] {
    for (const QString& target : {kTargetPellamy, kTargetLauncher}) {
      const QString column = reportsql::versionColumn(target);
      QSqlQuery outcomes = sql.run(reportsql::outcomesByVersion(column));
      while (outcomes.next()) {
        // There is one row per version and outcome. A row with version 2.4, succeeded 0, 3 devices
        // and 2 addresses sets the failures of 2.4 to 3 and 2 and leaves its successes alone.
        VersionSummary& summary = row(target, outcomes.value(0).toString());
        (outcomes.value(1).toInt() ? summary.successes : summary.failures) =
            tallyOf(outcomes.value(2), outcomes.value(3));
      }
      QSqlQuery latest = sql.run(reportsql::latestByVersion(column));
      while (latest.next()) row(target, latest.value(0).toString()).on = tallyOf(latest.value(1), latest.value(2));
      // Probation and rollbacks are gathered for the client only, so the launcher's turn ends
      // here.
      if (target != kTargetPellamy) continue;
      QSqlQuery probation = sql.run(reportsql::probationFailuresByVersion(column));
      while (probation.next()) {
        row(target, probation.value(0).toString()).probationFailures = tallyOf(probation.value(1), probation.value(2));
      }
      // Counted for the version that was left, not for the one the device went back to.
      QSqlQuery rollbacks = sql.run(QString::fromLatin1(reportsql::kRollbacksByVersion));
      while (rollbacks.next()) {
        row(target, rollbacks.value(0).toString()).rollbacks = tallyOf(rollbacks.value(1), rollbacks.value(2));
      }
    }
  });
  QList<VersionSummary> summaries = rows.values();
  // The client first, then the launcher; newest first by the launcher's rule, none last.
  std::stable_sort(summaries.begin(), summaries.end(), [](const VersionSummary& a, const VersionSummary& b) {
    if (a.targetApp != b.targetApp) return a.targetApp == kTargetPellamy;
    // When just one of the two has no version, the one that has a version comes first.
    if (a.version.isEmpty() != b.version.isEmpty()) return b.version.isEmpty();
    const int order = launcher::VersionCacheService::_compareVersions(a.version, b.version);
    // Version texts that the launcher's rule holds equal are ordered as plain text, so the list
    // comes out the same each time.
    return order != 0 ? order > 0 : a.version < b.version;
  });
  return summaries;
}

QList<HourlyStarts> ReportStore::hourly(const QDateTime& since) {
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  // The bound is converted to UTC before it becomes text, so a caller may pass a time in any zone.
  QSqlQuery query = sql.run(QString::fromLatin1(reportsql::kHourly), {since.toUTC().toString(Qt::ISODateWithMs)});
  QList<HourlyStarts> hours;
  while (query.next()) {
    // The query gives only the date and hour: "2030-01-05T14" becomes "2030-01-05T14:00:00Z". A
    // text that does not make a valid time is skipped. No entries are made up for hours without a
    // row.
    const QDateTime hour =
        QDateTime::fromString(query.value(0).toString() + QStringLiteral(":00:00Z"), Qt::ISODate).toUTC();
    if (!hour.isValid()) continue;
    hours.append({hour, query.value(1).toInt(), query.value(2).toInt()});
  }
  return hours;
}

QList<FailureKind> ReportStore::failureKinds() {
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  QSqlQuery query = sql.run(QString::fromLatin1(reportsql::kFailureKinds));
  QList<FailureKind> kinds;
  while (query.next()) {
    // Filled by position: stage, error, the two counts as one tally, and the newest time. The
    // order must match both kFailureKinds and the fields of FailureKind.
    kinds.append({query.value(0).toString(), query.value(1).toString(), tallyOf(query.value(2), query.value(3)),
                  query.value(4).toString()});
  }
  return kinds;
}

namespace {

// Reads the rows for latestFailures and failingDevices, whose statements share one column order.
// NULL columns come out as empty strings.
QList<FailedStart> failedStarts(QSqlQuery& query) {
  QList<FailedStart> starts;
  while (query.next()) {
    FailedStart start;
    start.receivedAt = query.value(0).toString();
    start.from = query.value(1).toString();
    start.deviceId = query.value(2).toString();
    start.hostName = query.value(3).toString();
    start.appVersion = query.value(4).toString();
    start.launcherVersion = query.value(5).toString();
    start.stage = query.value(6).toString();
    start.error = query.value(7).toString();
    start.probation = query.value(8).toInt() != 0;
    starts.append(start);
  }
  return starts;
}

}  // namespace

QList<FailedStart> ReportStore::latestFailures(int limit) {
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  // A negative limit means "no limit" to SQLite and is an error to PostgreSQL; raising it to 0
  // gives an empty list on both.
  QSqlQuery query = sql.run(reportsql::latestFailures(), {std::max(0, limit)});
  return failedStarts(query);
}

QList<FailedStart> ReportStore::failingDevices(int limit) {
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  // Limited in the same way as latestFailures, here in devices, since each device gives at most
  // its latest report.
  QSqlQuery query = sql.run(reportsql::failingDevices(), {std::max(0, limit)});
  return failedStarts(query);
}

ReleaseHealth ReportStore::health(const QString& targetApp, const QString& version) {
  const QString column = reportsql::versionColumn(targetApp);
  const bool client = targetApp == kTargetPellamy;
  // The client's statements also look at rollbacks and need the version a second time. The number
  // of values must match the placeholders, so this goes together with the `client` flag passed to
  // the statements below.
  const QVariantList values = client ? QVariantList{version, version} : QVariantList{version};
  Statements sql(_connection, _shown, _postgres ? Dialect::postgresql : Dialect::sqlite);
  // The tallies are read at one moment, so the failing devices are measured against the same set
  // of reports as the total.
  return sql.reading([&] {
    const auto tally = [&](const QString& statement) {
      QSqlQuery query = sql.run(statement, values);
      // No row counts as zero devices and addresses, unlike in single(), where it is a failure.
      if (!query.next()) return Tally{};
      return tallyOf(query.value(0), query.value(1));
    };
    ReleaseHealth health;
    health.devices = tally(reportsql::healthDevices(column, client));
    health.failing = tally(reportsql::healthFailing(column, client));
    if (client) health.failingOnProbation = tally(reportsql::healthFailingOnProbation(column));
    return health;
  });
}

}  // namespace updateserver
