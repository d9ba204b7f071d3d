/*
 * Turns the text of a report store's location into its parts, and the parts back into text for
 * messages. ReportLocation::parse decides by the scheme: a PostgreSQL URL goes to parsePostgres, a
 * URL with another scheme is refused, and the rest is taken as a SQLite file. Refusals that quote
 * the text are built by badLocation, which passes it through withoutPassword first. shown() goes
 * the other way and composes its text from the parsed parts, without the password.
 */
#include "tools/update-server/report_location.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "tools/update-server/release_store.h"

namespace updateserver {

namespace {

const QStringList kSslModes = {QStringLiteral("disable"), QStringLiteral("allow"),   QStringLiteral("prefer"),
                               QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// Returns the failure instead of throwing it, so the throw stands at each call and the compiler
// sees that the path ends there.
UsageFailure badLocation(const QString& text, const QString& why) {
  return UsageFailure(QStringLiteral("--reports-db \"%1\": %2").arg(withoutPassword(text), why));
}

ReportLocation parsePostgres(const QString& text) {
  // Strict mode rejects malformed text that QUrl would otherwise try to correct. A fragment is
  // refused as well, since no field of ReportLocation could hold it.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.hasFragment()) {
    throw badLocation(text, QStringLiteral("not a URL like postgresql://user@host:5432/database"));
  }
  ReportLocation location;
  location.kind = ReportLocation::Kind::postgresql;
  location.user = url.userName(QUrl::FullyDecoded);
  location.password = url.password(QUrl::FullyDecoded);
  location.host = url.host(QUrl::FullyDecoded);
  location.port = url.port(-1);
  // mid(1) drops the leading slash: "/reports" gives "reports", while "/" and an empty path both
  // give an empty name, which is refused next.
  location.database = url.path(QUrl::FullyDecoded).mid(1);
  if (location.database.isEmpty() || location.database.contains(QLatin1Char('/'))) {
    throw badLocation(text, QStringLiteral("name one database after the host, like postgresql://user@host/reports"));
  }
  const QUrlQuery query(url);
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == QLatin1String("host")) {
      // A socket folder; as in libpq's own URLs it wins over the host before the path.
      if (value.isEmpty()) throw badLocation(text, QStringLiteral("?host= needs a value"));
      location.host = value;
    } else if (key == QLatin1String("sslmode")) {
      if (!kSslModes.contains(value)) {
        throw badLocation(text, QStringLiteral("sslmode must be one of %1").arg(kSslModes.join(QStringLiteral(", "))));
      }
      location.sslMode = value;
    } else if (key == QLatin1String("connect_timeout")) {
      bool ok = false;
      const int seconds = value.toInt(&ok);
      if (!ok || seconds < 1 || seconds > 3600) {
        throw badLocation(text, QStringLiteral("connect_timeout must be whole seconds from 1 to 3600"));
      }
      location.connectTimeoutSeconds = seconds;
    } else {
      // Only what is checked here reaches the driver's connection string.
      throw badLocation(text, QStringLiteral("unknown parameter \"%1\" (known: host, sslmode, connect_timeout)").arg(key));
    }
  }
  return location;
}

}  // namespace

QString withoutPassword(const QString& location) {
  // Works on the raw text, because it must also serve text that QUrl cannot parse. The first
  // pattern turns "ann:pw@" after the scheme into "ann@"; the second turns "?password=pw" into
  // "?password=...".
  static const QRegularExpression userInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^:@/]*):[^@]*@"));
  static const QRegularExpression inQuery(QStringLiteral("([?&]password=)[^&]*"), QRegularExpression::CaseInsensitiveOption);
  QString shown = location;
  shown.replace(userInfo, QStringLiteral("\\1@"));
  return shown.replace(inQuery, QStringLiteral("\\1..."));
}

ReportLocation ReportLocation::parse(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) throw UsageFailure(QStringLiteral("--reports-db needs a file or a postgresql:// URL"));
  static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
  const auto match = scheme.match(trimmed);
  if (match.hasMatch()) {
    const QString name = match.captured(1).toLower();
    if (name == QLatin1String("postgresql") || name == QLatin1String("postgres")) return parsePostgres(trimmed);
    throw badLocation(trimmed, QStringLiteral("only SQLite files and postgresql:// URLs are supported"));
  }
  ReportLocation location;
  location.path = trimmed.startsWith(QLatin1String("sqlite:")) ? trimmed.mid(7) : trimmed;
  if (location.path.isEmpty()) throw badLocation(trimmed, QStringLiteral("sqlite: needs a file name"));
  return location;
}

QString ReportLocation::shown() const {
  if (kind == Kind::sqlite) return path;
  const auto encoded = [](const QString& part) { return QString::fromLatin1(QUrl::toPercentEncoding(part)); };
  const bool socket = host.startsWith(QLatin1Char('/'));
  QString text = QStringLiteral("postgresql://");
  if (!user.isEmpty()) text += encoded(user) + QLatin1Char('@');
  // QUrl gives an IPv6 address without its brackets, so a host with a colon gets them back;
  // otherwise its end could not be told from the port.
  if (!socket) text += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  if (port >= 0) text += QLatin1Char(':') + QString::number(port);
  text += QLatin1Char('/') + encoded(database);
  QStringList query;
  // A socket folder cannot stand in the host's place, where its first slash would start the path,
  // so it goes back into the query.
  if (socket) query << QStringLiteral("host=") + host;
  if (!sslMode.isEmpty()) query << QStringLiteral("sslmode=") + sslMode;
  if (!query.isEmpty()) text += QLatin1Char('?') + query.join(QLatin1Char('&'));
  return text;
}

}  // namespace updateserver
