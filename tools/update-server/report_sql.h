#pragma once

#include <QString>
#include <QStringList>

// Every statement the report store runs. The same text runs on SQLite and PostgreSQL; the few
// words that differ (the id column, text ordering, how a transaction starts) come from Dialect.
namespace updateserver::reportsql {

enum class Dialect { sqlite, postgresql };

// The tables and the indexes that serve the queries below. Safe to run again.
QStringList schema(Dialect dialect);
// Opens a transaction that will write: SQLite takes its write lock at once, so a writer waits
// for another one (busy timeout) instead of failing on a stale snapshot.
QString beginWrite(Dialect dialect);
// Opens a transaction whose reads all see one moment.
QString beginRead(Dialect dialect);
// Per connection, right after it opens.
QStringList session(Dialect dialect);

// 14 values: received_at, source_address, device_id, host_name, target_app, app_version,
// launcher_version, succeeded, stage, error, probation, rolled_back_from, package_signed, report.
extern const char* const kInsert;
extern const char* const kCount;
// received_at, source_address, report; oldest first.
extern const char* const kAll;

// The column that names a target's version: app_version for the client, launcher_version for the
// launcher. Only these two names ever reach a statement.
QString versionColumn(const QString& targetApp);

// Per version (empty for none) and outcome: succeeded, devices, addresses.
QString outcomesByVersion(const QString& column);
// Per version: devices, addresses of failed starts on probation.
QString probationFailuresByVersion(const QString& column);
// Per version rolled back from: devices, addresses.
extern const char* const kRollbacksByVersion;
// Per version named by each device's latest report: devices, addresses.
QString latestByVersion(const QString& column);

// hour ("yyyy-MM-ddTHH"), successes, failures; one value: the earliest received_at.
extern const char* const kHourly;
// stage, error ("-" for none), devices, addresses, newest received_at.
extern const char* const kFailureKinds;
// The FailedStart columns of failed starts, newest first; one value: the limit.
QString latestFailures();
// The same for each device whose latest report is a failed start.
QString failingDevices();

// devices, addresses; the version once, or twice with rollbacks (pellamy).
QString healthDevices(const QString& column, bool withRollbacks);
QString healthFailing(const QString& column, bool withRollbacks);
QString healthFailingOnProbation(const QString& column);

// Whether this very report is stored: received_at, source_address, report.
extern const char* const kFindReport;

// A record that a JSONL file was imported, keyed by its SHA-256.
extern const char* const kFindImport;    // source → imported_at, reports
extern const char* const kRecordImport;  // source, path, imported_at, reports, unreadable_lines

}  // namespace updateserver::reportsql
