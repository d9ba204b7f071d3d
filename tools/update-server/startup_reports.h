#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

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

// The launchers' startup reports as the service receives them, and <root>/startup_reports.jsonl,
// where it kept them before they went to a database (ReportStore imports it once).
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

  // A report body as it is kept: receivedAt is `at` in UTC with milliseconds. Throws
  // ReportRejected for a body that is not a JSON object of reasonable size.
  static Entry parse(const QByteArray& body, const QString& from, const QDateTime& at);

  // Every readable line of <root>/startup_reports.jsonl; lines that do not parse are counted, not
  // fatal. An empty list when the file does not exist. Throws launcher::Failure when it exists but
  // cannot be read.
  static Loaded load(const QString& root);
  // The same for lines already read (one {"receivedAt","from","report"} object per line).
  static Loaded parseLines(const QByteArray& text);
};

// One report's members as the summary and the store read them: text only when it is text,
// flags only when they are the boolean true.
struct ReportFields {
  QString deviceId;  // "-" when the report names none
  std::optional<QString> hostName;
  std::optional<QString> targetApp;
  std::optional<QString> appVersion;
  std::optional<QString> launcherVersion;
  bool succeeded = false;
  std::optional<QString> stage;
  std::optional<QString> error;
  bool probation = false;
  std::optional<QString> rolledBackFrom;  // none when empty
  bool packageSigned = false;

  static ReportFields of(const nlohmann::json& report);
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
