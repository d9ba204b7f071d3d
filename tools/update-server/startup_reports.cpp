/*
 * Checks startup reports on arrival, reads stored ones back from JSON lines and turns a list of
 * them into the printed summary. An incoming body that cannot be kept is refused by an exception,
 * while a bad stored line is only counted and the rest is still read. The small readers at the top
 * treat a member of the wrong JSON type as missing, and both ReportFields::of and formatReports go
 * through them, so the two agree on what a report says. formatReports fills its tallies in one
 * pass and prints from those; it takes a device's last entry as its latest, so the entries must be
 * in order of arrival.
 */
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
  // find() gives end() for a missing key, and the type is checked before get<std::string>(), which
  // throws on any other type.
  const auto found = report.find(key);
  if (found == report.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// A missing member, the text "true" or the number 1 all make the report a failure.
bool succeeded(const nlohmann::json& report) {
  const auto found = report.find("succeeded");
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

// A failure while the installed version was still on probation: new, never reported ready.
bool onProbation(const nlohmann::json& report) {
  const auto found = report.find("probation");
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

// The launcher says it checks package signatures; launchers that do not say so take unsigned offers.
bool checksSignatures(const nlohmann::json& report) {
  const auto found = report.find("packageSigned");
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

// The bad version a user rolled back from in this start, when it was one.
std::optional<QString> rolledBackFrom(const nlohmann::json& report) {
  // An empty text counts as no rollback; otherwise the summary would open a row for a version
  // without a name.
  std::optional<QString> version = textOf(report, "rolledBackFrom");
  if (version && version->isEmpty()) return std::nullopt;
  return version;
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString describe(const StartupReports::Entry& entry) {
  const nlohmann::json& r = entry.report;
  // Both outcome words are padded to the same width, so the members after them line up.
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

// A device as its reports name it.
QString deviceOf(const StartupReports::Entry& entry) {
  // Reports without an id share the device "-", so however many there are, they count as one
  // device.
  return textOf(entry.report, "deviceId").value_or(QStringLiteral("-"));
}

// A count of distinct devices, and the distinct addresses the reports it rests on came from.
struct Count {
  QSet<QString> devices;
  QSet<QString> addresses;
  // The sets ignore repeats: a device that reports five times from two addresses adds one device
  // and two addresses.
  void add(const QString& device, const QString& address) {
    devices.insert(device);
    addresses.insert(address);
  }
  int size() const { return int(devices.size()); }
};

QString plural(qsizetype n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// Few addresses carrying many devices: anyone can send reports under invented device ids.
bool looksForged(const Count& count) {
  // With a minimum of 10 and 5 per address, 10 devices from 2 addresses pass because 10 is not
  // more than 5 * 2, while 11 from 2 are flagged. 9 devices from a single address are not flagged,
  // as the minimum is missed.
  return count.devices.size() >= kForgeryMinDevices &&
         count.devices.size() > kForgeryDevicesPerAddress * count.addresses.size();
}

// Text longer than the width is kept whole and pushes the later columns to the right instead of
// being cut.
QString padded(const QString& text, int width) {
  return text.leftJustified(width, QLatin1Char(' '));
}

}  // namespace

QString StartupReports::filePath(const QString& root) {
  return QDir(root).filePath(QString::fromLatin1(kFileName));
}

StartupReports::Entry StartupReports::parse(const QByteArray& body, const QString& from, const QDateTime& at) {
  // Checked before parsing, so an oversized body is turned away without a JSON tree being built
  // from it. A body of exactly kMaxReportBytes still passes.
  if (body.size() > kMaxReportBytes) {
    throw ReportRejected(
        413, QStringLiteral("a startup report may hold at most %1 bytes").arg(kMaxReportBytes));
  }
  // With exceptions switched off, a syntax error gives a discarded value. That is not an object
  // either, so the one check below catches broken JSON as well as valid JSON such as [1].
  nlohmann::json report = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (!report.is_object())
    throw ReportRejected(400, QStringLiteral("a startup report must be a JSON object"));
  return Entry{at.toUTC().toString(Qt::ISODateWithMs), from, std::move(report)};
}

StartupReports::Loaded StartupReports::load(const QString& root) {
  QFile file(filePath(root));
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    throw launcher::Failure(
        QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
  }
  return parseLines(file.readAll());
}

StartupReports::Loaded StartupReports::parseLines(const QByteArray& text) {
  Loaded loaded;
  for (const QByteArray& raw : text.split('\n')) {
    // Trimming also drops the "\r" of Windows line ends. The empty piece that split() yields after
    // the last "\n" is skipped, not counted as unreadable.
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) continue;
    const nlohmann::json parsed = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    // The order of the tests matters: parsed is const, and operator[] on a const object requires
    // the key to exist, so contains() has to come first.
    if (!parsed.is_object() || !parsed.contains("report") || !parsed["report"].is_object()) {
      ++loaded.unreadableLines;
      continue;
    }
    Entry entry;
    // A line without its time or address is still kept, since only the report object is essential.
    // Such lines then share the one address "-" in the counts.
    entry.receivedAt = textOf(parsed, "receivedAt").value_or(QStringLiteral("-"));
    entry.from = textOf(parsed, "from").value_or(QStringLiteral("-"));
    entry.report = parsed["report"];
    loaded.entries.append(std::move(entry));
  }
  return loaded;
}

ReportFields ReportFields::of(const nlohmann::json& report) {
  ReportFields fields;
  fields.deviceId = textOf(report, "deviceId").value_or(QStringLiteral("-"));
  fields.hostName = textOf(report, "hostName");
  fields.targetApp = textOf(report, "targetApp");
  fields.appVersion = textOf(report, "appVersion");
  fields.launcherVersion = textOf(report, "launcherVersion");
  // The namespace is spelled out because inside this member function the plain name means the
  // field, which hides the function. The same goes for rolledBackFrom below.
  fields.succeeded = updateserver::succeeded(report);
  fields.stage = textOf(report, "stage");
  fields.error = textOf(report, "error");
  fields.probation = onProbation(report);
  fields.rolledBackFrom = updateserver::rolledBackFrom(report);
  fields.packageSigned = checksSignatures(report);
  return fields;
}

QString formatReports(const StartupReports::Loaded& loaded, const QString& path) {
  QStringList out;
  if (loaded.entries.isEmpty()) {
    out << QStringLiteral("no startup reports yet in %1").arg(path);
  } else {
    Count all;
    for (const auto& entry : loaded.entries) all.add(deviceOf(entry), entry.from);
    out << QStringLiteral("%1 startup reports from %2 (%3) in %4")
               .arg(loaded.entries.size())
               .arg(plural(all.size(), "device", "devices"), plural(all.addresses.size(), "address", "addresses"), path);
  }
  if (loaded.unreadableLines > 0) {
    out << QStringLiteral("skipped %1 unreadable lines").arg(loaded.unreadableLines);
  }
  // Without entries there is nothing to tabulate, so the text ends here, after the number of
  // skipped lines if there were some.
  if (loaded.entries.isEmpty()) return out.join(QLatin1Char('\n')) + QLatin1Char('\n');

  out << QString();
  for (const auto& entry : loaded.entries) out << describe(entry);

  // Per application version, newest first by the launcher's version rule. Every count is of
  // devices, each counted once per version and outcome, whatever number of reports it sent.
  struct Tally {
    Count successes;
    Count failures;
    Count probationFailures;
    Count rollbacks;
    QSet<QString> addresses;  // of every report counted in the row
  };
  QMap<QString, Tally> byVersion;
  QMap<QPair<QString, QString>, Count> byCause;
  // The pointers refer into loaded.entries, which stays unchanged for the whole call, so no report
  // has to be copied.
  QMap<QString, const StartupReports::Entry*> latestByDevice;
  for (const auto& entry : loaded.entries) {
    const QString device = deviceOf(entry);
    const QString version =
        textOf(entry.report, "appVersion").value_or(QStringLiteral("not installed"));
    Tally& tally = byVersion[version];
    tally.addresses.insert(entry.from);
    if (succeeded(entry.report)) {
      tally.successes.add(device, entry.from);
    } else {
      tally.failures.add(device, entry.from);
      // A failure on probation is in both columns, so the two must not be added up.
      if (onProbation(entry.report)) tally.probationFailures.add(device, entry.from);
      byCause[{textOf(entry.report, "stage").value_or(QStringLiteral("-")),
               textOf(entry.report, "error").value_or(QStringLiteral("-"))}]
          .add(device, entry.from);
    }
    // Counted against the version that was left, which may have sent no report of its own.
    if (const auto from = rolledBackFrom(entry.report)) {
      // A report from 1.2 with rolledBackFrom 1.3 counts as a success or failure in the row of 1.2
      // and as a rollback in the row of 1.3, which is created here if it does not exist yet.
      Tally& left = byVersion[*from];
      left.rollbacks.add(device, entry.from);
      left.addresses.insert(entry.from);
    }
    // Overwrites the device's earlier entry, so the last one in the list counts as the latest;
    // receivedAt is not compared.
    latestByDevice[device] = &entry;
  }

  QStringList versions = byVersion.keys();
  // The map orders its keys as text, where "1.10" comes before "1.9", so they are sorted again by
  // the launcher's rule. The test for greater puts the newer version first.
  std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
    return launcher::VersionCacheService::_compareVersions(a, b) > 0;
  });

  // Counts that rest on few addresses, named before any table.
  QStringList suspicious;
  // Collects the warnings instead of printing them, because their heading has to come first and is
  // left out when no count is flagged.
  const auto watch = [&suspicious](const QString& what, const Count& count) {
    if (looksForged(count)) {
      suspicious << QStringLiteral("  %1: %2 from %3")
                        .arg(what, plural(count.size(), "device", "devices"),
                             plural(count.addresses.size(), "address", "addresses"));
    }
  };
  for (const QString& version : versions) {
    const Tally& tally = byVersion[version];
    watch(version + QStringLiteral(" successes"), tally.successes);
    watch(version + QStringLiteral(" failures"), tally.failures);
    watch(version + QStringLiteral(" failed on probation"), tally.probationFailures);
    watch(version + QStringLiteral(" rollbacks"), tally.rollbacks);
  }
  for (auto it = byCause.cbegin(); it != byCause.cend(); ++it) {
    watch(QStringLiteral("failures %1 \"%2\"").arg(it.key().first, it.key().second), it.value());
  }
  Count failingNow;
  QStringList failing;
  // The map is ordered by device id, so the list comes out in that order and not by time.
  for (auto it = latestByDevice.cbegin(); it != latestByDevice.cend(); ++it) {
    if (succeeded(it.value()->report)) continue;
    failing << QStringLiteral("  ") + describe(*it.value());
    // Only the address of the latest report is added, so a device brings in one address here even
    // if earlier reports came from others.
    failingNow.add(it.key(), it.value()->from);
  }
  watch(QStringLiteral("devices whose latest start failed"), failingNow);
  // Per launcher version, the devices whose latest report does not say they check signatures.
  Count unsignedNow;
  QMap<QString, int> unsignedByLauncher;
  for (auto it = latestByDevice.cbegin(); it != latestByDevice.cend(); ++it) {
    if (checksSignatures(it.value()->report)) continue;
    unsignedNow.add(it.key(), it.value()->from);
    // A launcher version not yet in the map starts at 0, so its first device makes it 1.
    ++unsignedByLauncher[textOf(it.value()->report, "launcherVersion").value_or(QStringLiteral("-"))];
  }
  watch(QStringLiteral("launchers that take unsigned offers"), unsignedNow);
  if (!suspicious.isEmpty()) {
    out << QString()
        << QStringLiteral("WARNING: these counts rest on few addresses (more than %1 devices per address): anyone can "
                          "send reports under invented device ids, so check where they came from before acting on them:")
               .arg(kForgeryDevicesPerAddress);
    out << suspicious;
  }

  out << QString() << QStringLiteral("By application version (devices, each counted once per version and outcome):");
  // The words of this heading set the widths used in the rows below: 9, 8, 19 and 9 characters,
  // then 5 for "from" with one of its two leading spaces. Change both together.
  out << QStringLiteral("  %1 successes failures failed on probation rollbacks  from")
             .arg(padded(QStringLiteral("version"), 16));
  for (const QString& version : versions) {
    const Tally& tally = byVersion[version];
    out << QStringLiteral("  %1 %2 %3 %4 %5 %6")
               .arg(padded(version, 16))
               .arg(tally.successes.size(), 9)
               .arg(tally.failures.size(), 8)
               .arg(tally.probationFailures.size(), 19)
               .arg(tally.rollbacks.size(), 9)
               .arg(tally.addresses.size(), 5);
  }
  out << QStringLiteral("  (from: the distinct addresses the row's reports came from)");

  out << QString() << QStringLiteral("Failures by stage and error (devices, from addresses):");
  if (byCause.isEmpty()) out << QStringLiteral("  none");
  // Copied into a list because a QMap keeps the order of its keys and cannot be sorted by count.
  QList<QPair<QPair<QString, QString>, Count>> causes;
  for (auto it = byCause.cbegin(); it != byCause.cend(); ++it) causes.append({it.key(), it.value()});
  // Most devices first; being stable, the sort leaves causes with equal counts in the map's order,
  // by stage and then by error.
  std::stable_sort(causes.begin(), causes.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (const auto& [cause, count] : causes) {
    // Stage and error are text from the reports, so they go in last and by one arg() call: a "%1"
    // inside them is then not taken for a marker.
    out << QStringLiteral("  %1 %2  %3  %4")
               .arg(count.size(), 4)
               .arg(count.addresses.size(), 4)
               .arg(padded(cause.first, 11), cause.second);
  }

  out << QString()
      << (failing.isEmpty() ? QStringLiteral("Devices whose latest start failed: 0")
                            : QStringLiteral("Devices whose latest start failed: %1 (from %2)")
                                  .arg(failing.size())
                                  .arg(plural(failingNow.addresses.size(), "address", "addresses")));
  out << failing;

  // The share is of all devices seen: "3 of 12 devices" means that the latest reports of the other
  // 9 say "packageSigned": true.
  out << QString()
      << QStringLiteral("Launchers that take unsigned offers: %1 of %2%3")
             .arg(unsignedNow.size())
             .arg(plural(latestByDevice.size(), "device", "devices"),
                  unsignedNow.size() == 0
                      ? QString()
                      : QStringLiteral(" (from %1; their latest report does not say \"packageSigned\": true)")
                            .arg(plural(unsignedNow.addresses.size(), "address", "addresses")));
  QStringList launchers = unsignedByLauncher.keys();
  std::sort(launchers.begin(), launchers.end(), [](const QString& a, const QString& b) {
    return launcher::VersionCacheService::_compareVersions(a, b) > 0;
  });
  for (const QString& launcherVersion : launchers) {
    out << QStringLiteral("  launcher %1: %2")
               .arg(launcherVersion, plural(unsignedByLauncher[launcherVersion], "device", "devices"));
  }
  return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace updateserver
