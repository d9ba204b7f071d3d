#include "tools/update-server/startup_reports.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <algorithm>

#include "app/platform/failure.h"
#include "app/services/version_cache_service.h"

namespace updateserver {

namespace {

// A text member of the report, or none when missing, null or not text.
std::optional<QString> textOf(const nlohmann::json& report, const char* key) {
  const auto found = report.find(key);
  if (found == report.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

bool succeeded(const nlohmann::json& report) {
  const auto found = report.find("succeeded");
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

// A failure while the installed version was still on probation: new, never reported ready.
bool onProbation(const nlohmann::json& report) {
  const auto found = report.find("probation");
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

// The bad version a user rolled back from in this start, when it was one.
std::optional<QString> rolledBackFrom(const nlohmann::json& report) {
  std::optional<QString> version = textOf(report, "rolledBackFrom");
  if (version && version->isEmpty()) return std::nullopt;
  return version;
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString describe(const StartupReports::Entry& entry) {
  const nlohmann::json& r = entry.report;
  QString line = entry.receivedAt +
                 (succeeded(r) ? QStringLiteral("  ok      ") : QStringLiteral("  FAILED  "));
  line += QStringLiteral("app=") + textOf(r, "appVersion").value_or(QStringLiteral("-"));
  line += QStringLiteral(" launcher=") + textOf(r, "launcherVersion").value_or(QStringLiteral("-"));
  line += QStringLiteral(" device=") + textOf(r, "deviceId").value_or(QStringLiteral("-"));
  line += QStringLiteral(" host=") + textOf(r, "hostName").value_or(QStringLiteral("-"));
  if (!succeeded(r)) {
    line += QStringLiteral(" stage=") + textOf(r, "stage").value_or(QStringLiteral("-"));
    line += QStringLiteral(" error=") + quoted(textOf(r, "error").value_or(QStringLiteral("-")));
  }
  if (onProbation(r)) line += QStringLiteral(" probation");
  if (const auto from = rolledBackFrom(r)) line += QStringLiteral(" rolledBackFrom=") + *from;
  return line;
}

QString padded(const QString& text, int width) {
  return text.leftJustified(width, QLatin1Char(' '));
}

}  // namespace

QString StartupReports::filePath(const QString& root) {
  return QDir(root).filePath(QString::fromLatin1(kFileName));
}

void StartupReports::append(const QString& root, const QByteArray& body, const QString& from,
                            const QDateTime& at) {
  if (body.size() > kMaxReportBytes) {
    throw ReportRejected(
        413, QStringLiteral("a startup report may hold at most %1 bytes").arg(kMaxReportBytes));
  }
  // Kept in the order the launcher wrote it.
  const auto report =
      nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (!report.is_object())
    throw ReportRejected(400, QStringLiteral("a startup report must be a JSON object"));

  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["receivedAt"] = at.toUTC().toString(Qt::ISODateWithMs).toStdString();
  line["from"] = from.toStdString();
  line["report"] = report;
  // dump() escapes nothing that could break the line: raw line feeds only occur inside strings,
  // where JSON writes them as \n.
  const QByteArray bytes = QByteArray::fromStdString(line.dump()) + '\n';

  QFile file(filePath(root));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
    throw launcher::Failure(
        QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString()));
  }
  if (file.write(bytes) != bytes.size()) {
    throw launcher::Failure(
        QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
  }
}

StartupReports::Loaded StartupReports::load(const QString& root) {
  Loaded loaded;
  QFile file(filePath(root));
  if (!file.exists()) return loaded;
  if (!file.open(QIODevice::ReadOnly)) {
    throw launcher::Failure(
        QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
  }
  while (!file.atEnd()) {
    const QByteArray text = file.readLine().trimmed();
    if (text.isEmpty()) continue;
    const nlohmann::json line =
        nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!line.is_object() || !line.contains("report") || !line["report"].is_object()) {
      ++loaded.unreadableLines;
      continue;
    }
    Entry entry;
    entry.receivedAt = textOf(line, "receivedAt").value_or(QStringLiteral("-"));
    entry.from = textOf(line, "from").value_or(QStringLiteral("-"));
    entry.report = line["report"];
    loaded.entries.append(std::move(entry));
  }
  return loaded;
}

QString formatReports(const StartupReports::Loaded& loaded, const QString& path) {
  QStringList out;
  if (loaded.entries.isEmpty()) {
    out << QStringLiteral("no startup reports yet in %1").arg(path);
  } else {
    QSet<QString> devices;
    for (const auto& entry : loaded.entries)
      devices.insert(textOf(entry.report, "deviceId").value_or(QString()));
    out << QStringLiteral("%1 startup reports from %2 devices in %3")
               .arg(loaded.entries.size())
               .arg(devices.size())
               .arg(path);
  }
  if (loaded.unreadableLines > 0) {
    out << QStringLiteral("skipped %1 unreadable lines").arg(loaded.unreadableLines);
  }
  if (loaded.entries.isEmpty()) return out.join(QLatin1Char('\n')) + QLatin1Char('\n');

  out << QString();
  for (const auto& entry : loaded.entries) out << describe(entry);

  // Per application version, newest first by the launcher's version rule.
  struct Tally {
    int successes = 0;
    int failures = 0;
    int probationFailures = 0;
    int rollbacks = 0;
  };
  QMap<QString, Tally> byVersion;
  QMap<QPair<QString, QString>, int> byCause;
  QMap<QString, const StartupReports::Entry*> latestByDevice;
  for (const auto& entry : loaded.entries) {
    const QString version =
        textOf(entry.report, "appVersion").value_or(QStringLiteral("not installed"));
    Tally& tally = byVersion[version];
    if (succeeded(entry.report)) {
      ++tally.successes;
    } else {
      ++tally.failures;
      if (onProbation(entry.report)) ++tally.probationFailures;
      ++byCause[{textOf(entry.report, "stage").value_or(QStringLiteral("-")),
                 textOf(entry.report, "error").value_or(QStringLiteral("-"))}];
    }
    // Counted against the version that was left, which may have sent no report of its own.
    if (const auto from = rolledBackFrom(entry.report)) ++byVersion[*from].rollbacks;
    latestByDevice[textOf(entry.report, "deviceId").value_or(QStringLiteral("-"))] = &entry;
  }

  QStringList versions = byVersion.keys();
  std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
    return launcher::VersionCacheService::_compareVersions(a, b) > 0;
  });
  out << QString() << QStringLiteral("By application version:");
  out << QStringLiteral("  %1 successes failures failed on probation rollbacks")
             .arg(padded(QStringLiteral("version"), 16));
  for (const QString& version : versions) {
    const Tally& tally = byVersion[version];
    out << QStringLiteral("  %1 %2 %3 %4 %5")
               .arg(padded(version, 16))
               .arg(tally.successes, 9)
               .arg(tally.failures, 8)
               .arg(tally.probationFailures, 19)
               .arg(tally.rollbacks, 9);
  }

  out << QString() << QStringLiteral("Failures by stage and error:");
  if (byCause.isEmpty()) out << QStringLiteral("  none");
  QList<QPair<QPair<QString, QString>, int>> causes;
  for (auto it = byCause.cbegin(); it != byCause.cend(); ++it)
    causes.append({it.key(), it.value()});
  std::stable_sort(causes.begin(), causes.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [cause, count] : causes) {
    out << QStringLiteral("  %1  %2  %3").arg(count, 4).arg(padded(cause.first, 11), cause.second);
  }

  QStringList failing;
  for (auto it = latestByDevice.cbegin(); it != latestByDevice.cend(); ++it) {
    if (!succeeded(it.value()->report)) failing << QStringLiteral("  ") + describe(*it.value());
  }
  out << QString() << QStringLiteral("Devices whose latest start failed: %1").arg(failing.size());
  out << failing;
  return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace updateserver
