#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

namespace updateserver {

inline constexpr const char* kStartupReportPath = "/api/launcher/startupReport";

// A report body that cannot be kept: not JSON, not an object, or too large.
class ReportRejected : public std::runtime_error {
 public:
  ReportRejected(int status, const QString& message)
      : std::runtime_error(message.toStdString()), status(status), text(message) {}
  int status;
  QString text;
};

// <root>/startup_reports.jsonl: one line per report the launchers sent, oldest first.
class StartupReports {
 public:
  static constexpr const char* kFileName = "startup_reports.jsonl";
  static constexpr qint64 kMaxReportBytes = 64 * 1024;

  static QString filePath(const QString& root);

  // One stored report: when it came, from which address, and the launcher's object as sent.
  struct Entry {
    QString receivedAt;
    QString from;
    nlohmann::json report;
  };
  struct Loaded {
    QList<Entry> entries;
    int unreadableLines = 0;
  };

  // Appends {"receivedAt","from","report"} as one line in a single write to a file opened for
  // appending, so two servers on one folder never mix or lose lines. Throws ReportRejected
  // for a body that is not a JSON object of reasonable size, launcher::Failure when the file
  // cannot be written.
  static void append(const QString& root, const QByteArray& body, const QString& from,
                     const QDateTime& at);

  // Every readable line; lines that do not parse are counted, not fatal. An empty list when the
  // file does not exist. Throws launcher::Failure when it exists but cannot be read.
  static Loaded load(const QString& root);
};

// A count in the summary is flagged as resting on few addresses when it has at least this many
// devices and more than kForgeryDevicesPerAddress devices per distinct source address.
inline constexpr int kForgeryMinDevices = 10;
inline constexpr int kForgeryDevicesPerAddress = 5;

// What `update-server reports` prints: every report, one line each, then a warning naming every
// count that rests on few addresses (above), then per application version the devices with a
// success, a failure, a failure on probation and a rollback away from it (each device once per
// version and outcome) and the distinct addresses the row rests on, the failures by stage and error
// title (devices and addresses), the devices whose latest start failed, and the devices whose
// latest report lacks "packageSigned": true (launchers that take unsigned offers), per launcher version.
QString formatReports(const StartupReports::Loaded& loaded, const QString& path);

}  // namespace updateserver
