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

// What `update-server reports` prints: every report, one line each, then per application
// version the successes, failures, failures on probation and rollbacks away from it, the failures
// by stage and error title, and the devices whose latest start failed.
QString formatReports(const StartupReports::Loaded& loaded, const QString& path);

}  // namespace updateserver
