// update-server: publish releases into a folder and serve them as the launcher's update service.
// See README.md next to this file.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/update-server/admin_session.h"
#include "tools/update-server/dashboard_data.h"
#include "tools/update-server/endpoint_document.h"
#include "tools/update-server/halt_watch.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/report_location.h"
#include "tools/update-server/report_queue.h"
#include "tools/update-server/report_store.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace {

using updateserver::UsageFailure;

// Exit codes a calling script can tell apart: 2 means the command line was wrong, 1 means the
// command was understood but failed.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage:\n"
    "  update-server publish --root DIR --target pellamy|launcher --version V [--build N]\n"
    "                        --package FILE [--force] [--min-version V]\n"
    "                        [--notes TEXT | --notes-file FILE] [--date ISO-8601] [--key FILE]\n"
    "                        [--rollout PERCENT [--stage-mandatory]] [--deltas K]\n"
    "  update-server rollout --root DIR --target pellamy|launcher --version V [--build N]\n"
    "                        --percent PERCENT [--stage-mandatory]\n"
    "  update-server withdraw --root DIR --target pellamy|launcher --version V [--build N]\n"
    "  update-server serve --root DIR --listen HOST:PORT [--public-url URL]\n"
    "                      [--trusted-proxy ADDRESS[/BITS]]...\n"
    "                      [--report-burst N] [--report-rate N] [--admin-token-file FILE]\n"
    "                      [--reports-db LOCATION] [--report-queue N] [--halt-when RULE]\n"
    "  update-server reports --root DIR [--reports-db LOCATION]\n"
    "  update-server keygen --out FILE\n"
    "  update-server endpoints --root DIR --key FILE --version N URL...\n"
    "  update-server help\n"
    "\n"
    "See tools/update-server/README.md for the manifest layout and the update rules.\n";

// Sends the text as UTF-8 with a newline added and flushes at once, so a program reading through a
// pipe sees the line while serve keeps running. It is also the log callback of the report queue
// and the halt watch.
void printOut(const QString& text) {
  const QByteArray bytes = text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

// Takes failures and also the notes and warnings of serve, which do not end the process.
void printError(const QString& text) {
  const QByteArray bytes = "update-server: " + text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// The texts are converted as Latin-1, so keep them to plain ASCII; UTF-8 characters in these
// literals would come out garbled.
QCommandLineOption valueOption(const char* name, const char* description, const char* valueName) {
  return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description),
                            QString::fromLatin1(valueName));
}

// The options that name one release: where releases live, the application, the version key.
QList<QCommandLineOption> releaseNameOptions(const char* rootDescription) {
  return {
      valueOption("root", rootDescription, "DIR"),
      valueOption("target", "pellamy or launcher.", "TARGET"),
      valueOption("version", "Version, like 2.1.0.", "V"),
      valueOption("build", "Build number, like 7.", "N"),
  };
}

// Parses the options after the command; positional arguments are not accepted.
void parseOrThrow(QCommandLineParser& parser, const QString& command, const QStringList& rest) {
  // Makes -root mean the same as --root. By default Qt would read a single dash as a row of
  // one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Qt takes the first entry for the program name and skips it, so one is put in front. parse()
  // reports errors by its return value, where process() would print and exit past the handlers in
  // main.
  if (!parser.parse(QStringList{QStringLiteral("update-server")} + rest)) {
    throw UsageFailure(parser.errorText());
  }
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageFailure(QStringLiteral("%1: unexpected argument \"%2\"")
                           .arg(command, parser.positionalArguments().first()));
  }
}

// An absent option and a blank value are both refused. Only the check trims: the value itself is
// returned as typed.
QString requiredValue(const QCommandLineParser& parser, const char* name) {
  const QString value = parser.value(QString::fromLatin1(name));
  if (!parser.isSet(QString::fromLatin1(name)) || value.trimmed().isEmpty()) {
    throw UsageFailure(QStringLiteral("--%1 is required").arg(QLatin1String(name)));
  }
  return value;
}

// Releases whose signed minimum a later publish or withdraw changed: they keep being offered with
// the minimum they were signed with until they are published again.
void printStaleOffers(const QString& root, const QString& target) {
  // Loads the manifest again, so it must be called after the change has been written. A dash in
  // the note stands for no minimum.
  for (const auto& stale : updateserver::staleOffers(updateserver::Manifest::load(root).releases, target)) {
    printOut(QStringLiteral("note: %1 %2 is still offered with minimum %3, signed when it was published; with the "
                            "releases below it now that would be %4: publish %2 again to offer that")
                 .arg(stale.release.targetApp, stale.release.versionKey(),
                      stale.release.offerMinimum.value_or(QStringLiteral("-")),
                      stale.now.value_or(QStringLiteral("-"))));
  }
}

// The release the options of releaseNameOptions name.
updateserver::ReleaseName releaseNameFrom(const QCommandLineParser& parser) {
  // The build number is the one optional part: without --build, value() gives an empty string and
  // the name carries no build.
  updateserver::ReleaseName name;
  name.root = requiredValue(parser, "root");
  name.targetApp = requiredValue(parser, "target");
  name.version = requiredValue(parser, "version");
  name.buildNumber = parser.value(QStringLiteral("build")).trimmed();
  return name;
}

// A whole number from 0 to 100; anything else is a usage error naming the option.
int percentValue(const QCommandLineParser& parser, const char* option) {
  bool ok = false;
  // Text such as "5%", an empty value or a number too large for int clears ok, while 101 converts
  // and is then stopped by the range check. Spaces around the number are accepted.
  const int percent = parser.value(QString::fromLatin1(option)).trimmed().toInt(&ok);
  if (!ok || percent < 0 || percent > 100) {
    throw UsageFailure(QStringLiteral("--%1 must be a whole number from 0 to 100, not \"%2\"")
                           .arg(QString::fromLatin1(option), parser.value(QString::fromLatin1(option))));
  }
  return percent;
}

// Gathers the whole command line into PublishOptions before publish() is called, so a bad number
// or an unreadable notes file ends the command before any release is written. The summary is
// printed from the returned release, not from what was typed.
int publishCommand(const QStringList& rest) {
  QCommandLineParser parser;
  parser.addOptions(releaseNameOptions("Release folder (created when missing)."));
  parser.addOptions({
      valueOption("package", "The package file (.zip; .exe also for the launcher).", "FILE"),
      QCommandLineOption(QStringLiteral("force"), QStringLiteral("Mandatory update.")),
      valueOption("min-version", "Oldest installed version that may still start.", "V"),
      valueOption("notes", "Release notes.", "TEXT"),
      valueOption("notes-file", "Release notes from a UTF-8 file.", "FILE"),
      valueOption("date", "Release date, ISO-8601 (default: now, UTC).", "DATE"),
      valueOption("key", "Sign the offer with this P-256 private key (made by keygen).", "FILE"),
      valueOption("rollout", "Offer it to this share of devices (default 100).", "PERCENT"),
      QCommandLineOption(QStringLiteral("stage-mandatory"), QStringLiteral("Allow staging a forced release.")),
      valueOption("deltas", "Make deltas from this many earlier releases (default 3; 0: none).", "K"),
  });
  parseOrThrow(parser, QStringLiteral("publish"), rest);

  updateserver::PublishOptions options;
  options.root = requiredValue(parser, "root");
  options.targetApp = requiredValue(parser, "target");
  options.version = requiredValue(parser, "version");
  options.buildNumber = parser.value(QStringLiteral("build")).trimmed();
  options.packagePath = requiredValue(parser, "package");
  options.forceUpdate = parser.isSet(QStringLiteral("force"));
  // Assigned only when given, so that the default of PublishOptions stands otherwise. The date,
  // key, rollout and deltas below follow the same pattern.
  if (parser.isSet(QStringLiteral("min-version"))) {
    options.minSupportedVersion = parser.value(QStringLiteral("min-version")).trimmed();
  }
  if (parser.isSet(QStringLiteral("notes")) && parser.isSet(QStringLiteral("notes-file"))) {
    throw UsageFailure(QStringLiteral("give --notes or --notes-file, not both"));
  }
  // Empty when --notes is absent. A notes file replaces it below, and its text is trimmed, so the
  // newline at its end does not become part of the notes.
  options.releaseNotes = parser.value(QStringLiteral("notes"));
  if (parser.isSet(QStringLiteral("notes-file"))) {
    QFile notes(parser.value(QStringLiteral("notes-file")));
    // A file that cannot be read is a Failure and not a usage error, so the exit code is 1.
    if (!notes.open(QIODevice::ReadOnly)) {
      throw launcher::Failure(QStringLiteral("cannot read the notes file %1: %2")
                                  .arg(notes.fileName(), notes.errorString()));
    }
    options.releaseNotes = QString::fromUtf8(notes.readAll()).trimmed();
  }
  if (parser.isSet(QStringLiteral("date")))
    options.releaseDate = parser.value(QStringLiteral("date")).trimmed();
  // The option may be left out, but once given it needs a value: a blank one, perhaps from an
  // unset shell variable, stops the command here.
  if (parser.isSet(QStringLiteral("key"))) options.keyFile = requiredValue(parser, "key");
  if (parser.isSet(QStringLiteral("rollout"))) options.rolloutPercent = percentValue(parser, "rollout");
  options.stageMandatory = parser.isSet(QStringLiteral("stage-mandatory"));
  if (parser.isSet(QStringLiteral("deltas"))) {
    bool ok = false;
    options.deltaBases = parser.value(QStringLiteral("deltas")).trimmed().toInt(&ok);
    // Zero is allowed and turns deltas off; the upper limit is 20 earlier releases.
    if (!ok || options.deltaBases < 0 || options.deltaBases > 20) {
      throw UsageFailure(QStringLiteral("--deltas must be a whole number from 0 to 20, not \"%1\"")
                             .arg(parser.value(QStringLiteral("deltas"))));
    }
  }
  // The notes arrive while publish() runs but belong below the "published" line, so they are
  // collected first and printed with the summary. The callback refers to this list, which
  // therefore has to live as long as the callback may be called.
  QStringList deltaNotes;
  options.onDeltaNote = [&deltaNotes](const QString& line) { deltaNotes << line; };

  const updateserver::Release release = updateserver::publish(options);
  printOut(QStringLiteral("published %1 %2").arg(release.targetApp, release.versionKey()));
  printOut(QStringLiteral("  file:     %1").arg(QDir(options.root).filePath(release.path)));
  printOut(QStringLiteral("  size:     %1 bytes").arg(release.fileSize));
  printOut(QStringLiteral("  sha256:   %1").arg(release.checksum));
  printOut(QStringLiteral("  date:     %1").arg(release.releaseDate));
  printOut(QStringLiteral("  force:    %1").arg(release.forceUpdate ? "yes" : "no"));
  // Shows two different minimums: the one clients are offered, and in brackets the one this
  // release was given by its own --min-version.
  printOut(QStringLiteral("  minimum:  %1 (offered%2: its own --min-version %3, the minimums and forced releases below it)")
               .arg(release.offerMinimum.value_or(QStringLiteral("-")),
                    release.signature ? QStringLiteral(" and signed") : QString(),
                    release.minSupportedVersion.value_or(QStringLiteral("-"))));
  printOut(QStringLiteral("  rollout:  %1 % of devices").arg(release.rolloutPercent));
  for (const QString& line : deltaNotes) printOut(QStringLiteral("  ") + line);
  printOut(QStringLiteral("  manifest: %1").arg(updateserver::Manifest::filePath(options.root)));
  // Comes last because the new release can change the minimum that other releases of the same
  // application should carry.
  printStaleOffers(options.root, release.targetApp);
  return 0;
}

// Changes the share of devices for a release already in the manifest and prints the old and new
// value, such as "10 % -> 50 %", so the operator can see what to go back to.
int rolloutCommand(const QStringList& rest) {
  QCommandLineParser parser;
  parser.addOptions(releaseNameOptions("Release folder written by publish."));
  parser.addOptions({
      valueOption("percent", "The share of devices offered the release, 0 to 100.", "PERCENT"),
      QCommandLineOption(QStringLiteral("stage-mandatory"), QStringLiteral("Allow staging a forced release.")),
  });
  parseOrThrow(parser, QStringLiteral("rollout"), rest);
  const updateserver::ReleaseName name = releaseNameFrom(parser);
  // Checked apart from percentValue, which would complain about an empty number when the option is
  // simply missing.
  if (!parser.isSet(QStringLiteral("percent"))) throw UsageFailure(QStringLiteral("--percent is required"));
  const updateserver::RolloutChange change =
      updateserver::setRollout(name, percentValue(parser, "percent"), parser.isSet(QStringLiteral("stage-mandatory")));
  printOut(QStringLiteral("rollout of %1 %2: %3 % -> %4 % of devices")
               .arg(change.release.targetApp, change.release.versionKey())
               .arg(change.before)
               .arg(change.release.rolloutPercent));
  return 0;
}

// Withdraws by hand through the same function the halt watch uses, but passes no reason of its
// own; the watch hands over its verdict.
int withdrawCommand(const QStringList& rest) {
  QCommandLineParser parser;
  parser.addOptions(releaseNameOptions("Release folder written by publish."));
  parseOrThrow(parser, QStringLiteral("withdraw"), rest);
  const updateserver::ReleaseName name = releaseNameFrom(parser);

  const updateserver::WithdrawResult result = updateserver::withdraw(name);
  const updateserver::Release& release = result.release;
  // Repeating a withdrawal counts as success, so a script may run the command twice. The line
  // below relies on withdrawnAt being set whenever this flag is.
  if (result.alreadyWithdrawn) {
    printOut(QStringLiteral("%1 %2 was already withdrawn at %3; nothing changed")
                 .arg(release.targetApp, release.versionKey(), *release.withdrawnAt));
    return 0;
  }
  // What a client below every release is offered from now on.
  const auto now = updateserver::answerCheck(updateserver::Manifest::load(name.root).releases,
                                             release.targetApp, QStringLiteral("0"), QString());
  printOut(QStringLiteral("withdrawn %1 %2").arg(release.targetApp, release.versionKey()));
  printOut(QStringLiteral("  file kept:   %1").arg(QDir(name.root).filePath(release.path)));
  // The check was asked as version "0" against the freshly loaded manifest. An answer without
  // version information means that nothing is offered any more, printed as "none".
  printOut(QStringLiteral("  newest now:  %1")
               .arg(now.versionInfo ? now.versionInfo->versionKey() : QStringLiteral("none")));
  printStaleOffers(name.root, release.targetApp);
  return 0;
}

// A parsed --listen value. Port 0 leaves the choice of a free port to the system.
struct ListenAddress {
  QHostAddress address;
  quint16 port = 0;
};

// Splits at the last colon, so the colons inside an IPv6 address do no harm: "[::1]:8080" gives
// host "[::1]", then "::1" without its brackets, and port 8080.
ListenAddress parseListen(const QString& text) {
  const auto bad = [&] {
    return UsageFailure(
        QStringLiteral("--listen must be HOST:PORT, like 127.0.0.1:8080 (port 0: any free port), "
                       "not \"%1\"")
            .arg(text));
  };
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  // Covers a missing colon (-1) and an empty host (0), so ":8080" is refused instead of being
  // taken as every address.
  if (colon <= 0) throw bad();
  QString host = text.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  // The range is checked before the cast to 16 bits, where 70000 would silently become 4464. An
  // empty port fails the conversion and ends here too.
  if (!ok || port > 65535) throw bad();
  ListenAddress listen;
  listen.port = static_cast<quint16>(port);
  // QHostAddress reads numeric addresses and looks up no names, so this one name is translated by
  // hand to 127.0.0.1. Other host names are refused below.
  if (host == QLatin1String("localhost")) {
    listen.address = QHostAddress(QHostAddress::LocalHost);
  } else if (!listen.address.setAddress(host)) {
    throw bad();
  }
  return listen;
}

// Shared by serve and reports, so that both describe and read the location in the same way.
QCommandLineOption reportsDbOption() {
  return valueOption("reports-db",
                     "Where startup reports are kept: an SQLite file or postgresql://user@host:port/database "
                     "(default: startup_reports.sqlite in the root).",
                     "LOCATION");
}

// The location the user gave, or the default inside the root. The parse result is dropped; the
// call is there for the error it raises on a malformed location.
QString reportsLocation(const QCommandLineParser& parser, const QString& root) {
  if (!parser.isSet(QStringLiteral("reports-db"))) return updateserver::ReportStore::defaultLocation(root);
  const QString location = parser.value(QStringLiteral("reports-db")).trimmed();
  updateserver::ReportLocation::parse(location);  // a usage error before anything is opened
  return location;
}

// Brings the reports the service kept in <root>/startup_reports.jsonl into the store, once; the
// line that says so, or nothing when there is no such file.
QString importOldReports(updateserver::ReportStore& store, const QString& root) {
  const QString path = updateserver::StartupReports::filePath(QDir(root).absolutePath());
  if (!QFileInfo::exists(path)) return {};
  const updateserver::JsonlImport imported = store.importJsonl(path);
  // The import leaves the old file where it is, so later runs come through here again. They report
  // the earlier import with its date and count.
  if (imported.earlier) {
    return QStringLiteral("%1 was imported into %2 at %3 (reports: %4); nothing added")
        .arg(path, store.location(), imported.importedAt)
        .arg(imported.reportsThen);
  }
  QString line = QStringLiteral("imported %1 startup reports from %2 into %3").arg(imported.added).arg(path, store.location());
  // Remarks are added only for counts above zero and joined in one pair of brackets, as in "(3
  // were stored already; skipped 1 unreadable lines)".
  QStringList notes;
  if (imported.alreadyStored > 0) notes << QStringLiteral("%1 were stored already").arg(imported.alreadyStored);
  if (imported.unreadableLines > 0) notes << QStringLiteral("skipped %1 unreadable lines").arg(imported.unreadableLines);
  if (!notes.isEmpty()) line += QStringLiteral(" (%1)").arg(notes.join(QStringLiteral("; ")));
  return line;
}

// SIGTERM and SIGINT end the event loop instead of the process, so that reports still waiting for
// the database are stored on the way out, or named as lost.
int stopSignalWriter = -1;

// A signal handler may call very few functions, and Qt's are not among them. So the handler just
// writes a byte to a socket pair, and a notifier on the other end calls quit() from the event
// loop. Call it once the application object exists and before exec().
void stopOnSignals(QCoreApplication& app) {
  int ends[2];
  // Without the socket pair the handlers are not installed, and both signals keep ending the
  // process at once.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
  // Set before the handlers are installed, since a signal can arrive right after that. It is a
  // global because a handler is a plain function pointer and cannot capture anything.
  stopSignalWriter = ends[0];
  struct sigaction action = {};
  action.sa_handler = [](int) {
    const char byte = 1;
    // Nothing useful can be done about a failed write inside a handler; the result is looked at
    // and dropped.
    if (::write(stopSignalWriter, &byte, 1) < 0) return;
  };
  // No further signals are held back while the handler runs.
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // The application owns the notifier and deletes it with itself.
  auto* notifier = new QSocketNotifier(ends[1], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
}

// Works in a fixed order: read and check the options, look at the root and its manifest, open the
// report database, connect queue, dashboard and halt rule to the server, and only then listen. A
// mistake on the command line therefore ends the start before the database is opened, and the
// first request meets a fully configured server.
int serveCommand(QCoreApplication& app, const QStringList& rest) {
  QCommandLineParser parser;
  parser.addOptions({
      valueOption("root", "Release folder written by publish.", "DIR"),
      valueOption("listen", "Address and port, like 127.0.0.1:8080 (port 0: any free port).",
                  "HOST:PORT"),
      valueOption("public-url",
                  "Base of the download URLs (default: http://HOST:PORT; required for 0.0.0.0 and ::).", "URL"),
      valueOption("trusted-proxy",
                  "A proxy (address or network, repeatable) whose X-Forwarded-For names the client.",
                  "ADDRESS"),
      valueOption("report-burst",
                  "Startup reports one address may send at once (default 30).", "N"),
      valueOption("report-rate",
                  "Startup reports a minute one address may send after its burst (default 6).", "N"),
      valueOption("admin-token-file",
                  "Turn on the dashboard /admin; the operator's token (32 characters or more) is in FILE.", "FILE"),
      reportsDbOption(),
      valueOption("report-queue",
                  "Startup reports kept in memory while the database does not take them (default 10000).", "N"),
      valueOption("halt-when",
                  "Withdraw a staged release by itself when its reports cross RULE, like "
                  "\"probation failures >= 5% of at least 20 devices [from at least 3 addresses]\".", "RULE"),
  });
  parseOrThrow(parser, QStringLiteral("serve"), rest);
  updateserver::ReportLimit reportLimit;
  // Returns the fallback when the option is absent, so the defaults stay in ReportLimit and
  // ReportQueue::Options. A given value must lie between 1 and 1000000; zero is an error and does
  // not mean "unlimited".
  const auto positive = [&parser](const char* name, int fallback) {
    if (!parser.isSet(QString::fromLatin1(name))) return fallback;
    bool ok = false;
    const int value = parser.value(QString::fromLatin1(name)).trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 1000000) {
      throw UsageFailure(QStringLiteral("--%1 must be a whole number from 1 to 1000000, not \"%2\"")
                             .arg(QLatin1String(name), parser.value(QString::fromLatin1(name))));
    }
    return value;
  };
  reportLimit.burst = positive("report-burst", reportLimit.burst);
  reportLimit.perMinute = positive("report-rate", reportLimit.perMinute);
  updateserver::ReportQueue::Options queueOptions;
  queueOptions.capacity = positive("report-queue", queueOptions.capacity);
  // Stays empty without --halt-when, and then no halt watch is attached further down.
  std::optional<updateserver::HaltRule> haltRule;
  if (parser.isSet(QStringLiteral("halt-when"))) {
    haltRule = updateserver::HaltRule::parse(parser.value(QStringLiteral("halt-when")));
  }
  // Read before anything is opened or created: a bad token file is a usage error.
  std::optional<QString> adminToken;
  if (parser.isSet(QStringLiteral("admin-token-file"))) {
    adminToken = updateserver::readAdminToken(requiredValue(parser, "admin-token-file"));
  }
  QList<updateserver::TrustedProxy> trustedProxies;
  // The option may be repeated; values() returns every occurrence, where value() would give just
  // the last.
  for (const QString& proxy : parser.values(QStringLiteral("trusted-proxy"))) {
    trustedProxies.append(updateserver::parseTrustedProxy(proxy));
  }
  const QString root = requiredValue(parser, "root");
  const ListenAddress listen = parseListen(requiredValue(parser, "listen"));
  const QString publicUrl = parser.value(QStringLiteral("public-url")).trimmed();
  if (updateserver::isWildcardAddress(listen.address) && publicUrl.isEmpty()) {
    throw UsageFailure(
        QStringLiteral("--listen %1 listens on every address: give --public-url, the base clients download "
                       "packages from (like --public-url https://dl.example.cn); a request's Host header is never "
                       "used for it")
            .arg(requiredValue(parser, "listen")));
  }
  // Unlike publish, serve expects the folder to exist, so a mistyped path stops the start.
  if (!QFileInfo(root).isDir()) {
    throw launcher::Failure(QStringLiteral("the root folder does not exist: %1").arg(root));
  }
  // A trial load whose result is not kept: an empty or unreadable manifest is worth telling the
  // operator about, but the service starts all the same and the manifest can be put right while it
  // runs.
  try {
    const auto manifest = updateserver::Manifest::load(root);
    if (manifest.releases.isEmpty()) {
      printError(
          QStringLiteral("note: %1 lists no releases yet; every check answers hasUpdate false")
              .arg(updateserver::Manifest::filePath(root)));
    }
  } catch (const launcher::Failure& failure) {
    printError(
        QStringLiteral("warning: %1 (checks answer 500 until it is fixed)").arg(failure.message()));
  }

  updateserver::UpdateServer server(root);
  // May be empty here when the listening address is a specific one; the default described in the
  // option's help then applies.
  server.setPublicUrl(publicUrl);
  server.setTrustedProxies(trustedProxies);
  server.setReportLimit(reportLimit);

  // A database that cannot be opened stops the start here; later outages only fill the queue.
  const QString location = reportsLocation(parser, root);
  {
    // This connection serves for the opening check and the import, and is released at the end of
    // the block. The queue below is given the location, not this store.
    const auto store = updateserver::ReportStore::open(location);
    printError(QStringLiteral("startup reports go to %1 (up to %2 kept in memory while it does not take them)")
                   .arg(store->location())
                   .arg(queueOptions.capacity));
    const QString imported = importOldReports(*store, root);
    if (!imported.isEmpty()) printError(imported);
  }
  // The queue is attached after the import, so the old reports are in the store before new ones
  // can arrive.
  server.setReportQueue(updateserver::ReportQueue::forLocation(location, queueOptions, printOut));

  // The dashboard and the halt rule read on this thread, through a connection of their own.
  auto reader = std::make_shared<updateserver::ReportReader>(location);
  if (adminToken) {
    updateserver::AdminOptions admin;
    admin.token = *adminToken;
    // Runs when the dashboard asks for data, so each call reads the store afresh with the current
    // time. The lambda holds the reader by shared pointer and keeps it alive for as long as the
    // server holds the lambda; the halt watch shares the same reader.
    admin.data = [root, reader] {
      return reader->with([&](updateserver::ReportStore& store) {
        return updateserver::readDashboard(root, store, QDateTime::currentDateTimeUtc());
      });
    };
    server.setAdmin(std::move(admin));
    // Left out for a loopback address, where the traffic stays on this machine. It is a warning
    // and does not stop the start.
    if (!listen.address.isLoopback() && !publicUrl.startsWith(QLatin1String("https:"))) {
      printError(QStringLiteral("warning: /admin is on and --public-url is not https: the admin token and session "
                                "cross the network in the clear unless a TLS proxy is in front"));
    }
  }
  if (haltRule) {
    // Gets the same root as the server, so it withdraws from the manifest being served. No clock
    // is passed, which leaves the watch on the system clock.
    server.setHaltWatch(std::make_unique<updateserver::HaltWatch>(
        root, *haltRule,
        [reader](const QString& target, const QString& version) {
          return reader->with([&](updateserver::ReportStore& store) { return store.health(target, version); });
        },
        printOut));
    printError(QStringLiteral("staged releases are withdrawn when: %1").arg(haltRule->text()));
  }
  server.listenOn(listen.address, listen.port);
  stopOnSignals(app);
  // Printed after listenOn because with port 0 the system picks the port only then.
  printOut(QStringLiteral("update-server: serving %1 on %2")
               .arg(QDir(root).absolutePath(), server.localUrl()));
  // Blocks until quit() is called, for instance by one of the two signals. The server is a local
  // object, so it is destroyed when this function returns, after the loop has ended.
  return app.exec();
}

// Prints the stored reports without a running service. It may write as well: opening the store and
// importing an old report file both happen here.
int reportsCommand(const QStringList& rest) {
  QCommandLineParser parser;
  parser.addOptions({valueOption("root", "Folder the service runs on.", "DIR"), reportsDbOption()});
  parseOrThrow(parser, QStringLiteral("reports"), rest);
  const QString root = requiredValue(parser, "root");
  if (!QFileInfo(root).isDir()) {
    throw launcher::Failure(QStringLiteral("the root folder does not exist: %1").arg(root));
  }
  const QString location = reportsLocation(parser, root);
  // Looking must not leave an empty database behind (owned by whoever looked).
  if (!parser.isSet(QStringLiteral("reports-db")) && !QFileInfo::exists(location) &&
      !QFileInfo::exists(updateserver::StartupReports::filePath(root))) {
    // Reached for the default location when neither the database nor the old report file exists. A
    // location given with --reports-db is opened in any case. Having no reports is not a failure,
    // so the exit code is 0.
    printOut(QStringLiteral("no startup reports yet in %1").arg(QDir(root).absoluteFilePath(QFileInfo(location).fileName())));
    return 0;
  }
  const auto store = updateserver::ReportStore::open(location);
  // The same import as in serve, so reports from the old file show up in the listing even if the
  // service has not been started since.
  const QString imported = importOldReports(*store, root);
  if (!imported.isEmpty()) printOut(imported);
  QString text = updateserver::formatReports({store->all(), 0}, store->location());
  // Drops the last character of the formatted text, as printOut adds a newline of its own.
  text.chop(1);
  printOut(text);
  return 0;
}

// Creates the signing key pair. The private half goes to the file, and the public half is printed
// as two build settings for the launcher, ready to copy.
int keygenCommand(const QStringList& rest) {
  QCommandLineParser parser;
  parser.addOptions({valueOption("out", "Where the private key goes (PEM; never overwritten).", "FILE")});
  parseOrThrow(parser, QStringLiteral("keygen"), rest);
  const QString out = requiredValue(parser, "out");
  const updateserver::PublicCoordinates key = updateserver::generateSigningKey(out);
  printOut(QStringLiteral("private key: %1 (readable by its owner only; keep it off the service's machine)\n"
                          "build the launcher with:\n"
                          "  -DLAUNCHER_ENDPOINT_KEY_X=%2\n"
                          "  -DLAUNCHER_ENDPOINT_KEY_Y=%3")
               .arg(out, key.x, key.y));
  return 0;
}

int endpointsCommand(const QStringList& rest) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions({
      valueOption("root", "Folder the service runs on.", "DIR"),
      valueOption("key", "Private signing key made by keygen.", "FILE"),
      valueOption("version", "List version, above the one published before.", "N"),
  });
  // Does its own parsing because parseOrThrow refuses positional arguments, and here they are the
  // endpoint URLs.
  if (!parser.parse(QStringList{QStringLiteral("update-server")} + rest)) throw UsageFailure(parser.errorText());
  const QString root = requiredValue(parser, "root");
  const QString key = requiredValue(parser, "key");
  bool ok = false;
  const qint64 version = requiredValue(parser, "version").toLongLong(&ok);
  if (!ok) throw UsageFailure(QStringLiteral("--version must be a whole number above 0"));
  // The URLs are passed on in the order they were typed.
  const updateserver::EndpointDocument document =
      updateserver::publishEndpoints(root, key, version, parser.positionalArguments());
  printOut(QStringLiteral("published endpoint list v%1\n  file:    %2\n  payload: %3")
               .arg(version)
               .arg(updateserver::endpointsFile(root), document.payload));
  return 0;
}

}  // namespace

// Takes the first argument as the command and hands it the remaining ones, which it parses with
// its own set of options. Failures travel here as exceptions and become a message on stderr and an
// exit code, so the commands need no error printing of their own.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments();
  // The first entry is the program name.
  arguments.removeFirst();
  if (arguments.isEmpty()) {
    printError(QStringLiteral("no command given"));
    // Without a command the full usage is shown, on stderr since this is an error. "help" prints
    // the same text to stdout and succeeds.
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const QString command = arguments.takeFirst();
  try {
    if (command == QLatin1String("publish")) return publishCommand(arguments);
    if (command == QLatin1String("withdraw")) return withdrawCommand(arguments);
    if (command == QLatin1String("rollout")) return rolloutCommand(arguments);
    // The one command that is given the application object, because it runs the event loop.
    if (command == QLatin1String("serve")) return serveCommand(app, arguments);
    if (command == QLatin1String("reports")) return reportsCommand(arguments);
    if (command == QLatin1String("keygen")) return keygenCommand(arguments);
    if (command == QLatin1String("endpoints")) return endpointsCommand(arguments);
    if (command == QLatin1String("help") || command == QLatin1String("--help") ||
        command == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Thrown inside the try block, so an unknown command is reported like any other usage error.
    throw UsageFailure(QStringLiteral("unknown command \"%1\"").arg(command));
  } catch (const UsageFailure& failure) {
    // Usage errors are caught before the more general types, so they keep their own exit code and
    // the hint at the help text.
    printError(failure.message() + QStringLiteral("\n(\"update-server help\" shows the usage)"));
    return kExitUsage;
  } catch (const launcher::Failure& failure) {
    printError(failure.message());
    return kExitFailure;
  } catch (const std::exception& error) {
    // Catches what the standard library or other code throws, so that it ends in a message and
    // exit code 1 instead of a terminated process.
    printError(QString::fromUtf8(error.what()));
    return kExitFailure;
  }
}
