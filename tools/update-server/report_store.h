#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

#include "tools/update-server/startup_reports.h"

namespace updateserver {

// Distinct devices, and the distinct source addresses the reports counted came from. Anyone can
// invent device ids; the addresses tell how many machines the count really rests on.
struct Tally {
  int devices = 0;
  int addresses = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};

// One version of one target application, as the reports name it ("appVersion" for the client,
// "launcherVersion" for the launcher). Each device counts once per row and outcome.
struct VersionSummary {
  QString targetApp;  // "pellamy" or "launcher"
  QString version;
  Tally on;                 // devices whose latest report names this version
  Tally successes;          // devices with a successful start on it
  Tally failures;           // devices with a failed start on it
  Tally probationFailures;  // devices whose start on it failed while it was on probation
  Tally rollbacks;          // devices that rolled back away from it
};

// Starts reported within one hour (UTC), by outcome; reports, not devices.
struct HourlyStarts {
  QDateTime hour;
  int successes = 0;
  int failures = 0;
};

// Failures grouped by the stage and the error screen's title.
struct FailureKind {
  QString stage;
  QString error;
  Tally tally;
  QString lastAt;  // receivedAt of the newest one
};

// One failed start, or a device's latest start when it failed.
struct FailedStart {
  QString receivedAt;
  QString from;
  QString deviceId;
  QString hostName;
  QString appVersion;
  QString launcherVersion;
  QString stage;
  QString error;
  bool probation = false;
};

// What the halt rule weighs for one release: the devices that started it or rolled back from it,
// and of those the ones whose start on it failed (all, or only while on probation) or that rolled
// back from it.
struct ReleaseHealth {
  Tally devices;
  Tally failing;
  Tally failingOnProbation;
};

// What importJsonl did.
struct JsonlImport {
  int added = 0;            // reports stored by this call
  int alreadyStored = 0;    // lines whose report was stored before (the same time, address and report)
  int unreadableLines = 0;  // lines of the file that did not parse (skipped)
  bool earlier = false;     // the same file (by content) was imported before: nothing added
  QString importedAt;       // when it was imported (this call or the earlier one)
  int reportsThen = 0;      // reports that import stored
};

// Where startup reports are kept: an SQLite file (the default, "<root>/startup_reports.sqlite") or a
// PostgreSQL database ("postgresql://user[:password]@host[:port]/database"; see ReportLocation). The
// same queries run on both; indexes cover every query below. Several serve instances may write to
// one database at once: SQLite in WAL mode with a busy timeout, PostgreSQL as it is.
//
// Each store owns a connection of its own, which only the thread that opened the store may use.
//
// A version is the report's "appVersion" for the target "pellamy" and its "launcherVersion" for
// "launcher". Probation and rollbacks name client versions, so they count for "pellamy" only (zero
// for the launcher). Reports without a version count under the empty version.
class ReportStore {
 public:
  // A location is "sqlite:PATH", a plain file path, or a postgresql:// URL. Creates the tables and
  // indexes when missing. Throws UsageFailure for a location that does not parse, launcher::Failure
  // naming the location (never its password) when it cannot be opened.
  static std::unique_ptr<ReportStore> open(const QString& location);
  // The default location for a root folder.
  static QString defaultLocation(const QString& root);
  ~ReportStore();
  ReportStore(const ReportStore&) = delete;
  ReportStore& operator=(const ReportStore&) = delete;

  // The location for messages: the file, or the URL without its password.
  const QString& location() const { return _shown; }
  // The connection's name (QSqlDatabase::database), unique to this store.
  const QString& connectionName() const { return _connection; }

  // Stores one report, or several in one transaction (all or none). Throws launcher::Failure when
  // the database does not take them.
  void add(const StartupReports::Entry& entry);
  void add(const QList<StartupReports::Entry>& entries);
  // Imports a startup_reports.jsonl once: a file whose content was imported before is recorded and
  // adds nothing, even when two services import it at once; a file that grew since adds only the
  // reports not stored yet. Throws launcher::Failure when the file cannot be read or the database
  // does not take it (then nothing is added).
  JsonlImport importJsonl(const QString& path);

  qint64 count();
  // Oldest first.
  QList<StartupReports::Entry> all();
  // Every version of both targets that a report names, in no particular order.
  QList<VersionSummary> versions();
  // Hours with reports received at or after `since`, oldest first; hours without any are left out.
  QList<HourlyStarts> hourly(const QDateTime& since);
  // Most devices first, then the most recent.
  QList<FailureKind> failureKinds();
  // The newest failed starts.
  QList<FailedStart> latestFailures(int limit);
  // The devices whose latest report is a failed start, newest first.
  QList<FailedStart> failingDevices(int limit);
  // Throws UsageFailure for a target other than pellamy and launcher.
  ReleaseHealth health(const QString& targetApp, const QString& version);

 private:
  ReportStore(QString connection, QString shown, bool postgres);
  void _prepareSchema();
  // Returns the number inserted: all, or with skipStored those not stored before.
  int _insert(const QList<StartupReports::Entry>& entries, bool skipStored = false);

  QString _connection;
  QString _shown;
  bool _postgres = false;
};

// A store for reading on one thread that outlives an outage: opened at the first use, and dropped
// after any failure so the next use connects afresh (a restarted PostgreSQL, a file that came back).
class ReportReader {
 public:
  explicit ReportReader(QString location) : _location(std::move(location)) {}

  // fn(ReportStore&)'s result; rethrows what opening or fn threw.
  template <typename Fn>
  auto with(Fn&& fn) -> decltype(fn(std::declval<ReportStore&>())) {
    try {
      if (!_store) _store = ReportStore::open(_location);
      return fn(*_store);
    } catch (...) {
      _store.reset();
      throw;
    }
  }

 private:
  QString _location;
  std::unique_ptr<ReportStore> _store;
};

}  // namespace updateserver
