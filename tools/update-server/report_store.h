#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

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

// Where startup reports are kept: an SQLite file (the default, "<root>/startup_reports.sqlite") or a
// PostgreSQL database ("postgresql://user[:password]@host[:port]/database"). The same queries run on
// both; indexes cover every query below. Several serve instances may write to one database at once.
class ReportStore {
 public:
  // A location is "sqlite:PATH", a plain file path, or a postgresql:// URL. Creates the tables and
  // indexes when missing. Throws launcher::Failure naming the location when it cannot be opened.
  static std::unique_ptr<ReportStore> open(const QString& location);
  // The default location for a root folder.
  static QString defaultLocation(const QString& root);
  virtual ~ReportStore() = default;

  // Stores one report. Throws launcher::Failure when the database does not take it.
  virtual void add(const StartupReports::Entry& entry) = 0;
  // Imports <root>/startup_reports.jsonl once (a second call finds it recorded and adds nothing);
  // returns the number of reports added.
  virtual int importJsonl(const QString& path) = 0;

  virtual qint64 count() = 0;
  virtual QList<StartupReports::Entry> all() = 0;
  virtual QList<VersionSummary> versions() = 0;
  virtual QList<HourlyStarts> hourly(const QDateTime& since) = 0;
  virtual QList<FailureKind> failureKinds() = 0;
  virtual QList<FailedStart> latestFailures(int limit) = 0;
  virtual QList<FailedStart> failingDevices(int limit) = 0;
  virtual ReleaseHealth health(const QString& targetApp, const QString& version) = 0;
};

}  // namespace updateserver
