#pragma once

#include <QString>

namespace updateserver {

// Where a report store lives, read from --reports-db: "sqlite:PATH", a plain file path, or
// "postgresql://[user[:password]@][host][:port]/database[?host=/socket/dir&sslmode=…&connect_timeout=…]".
// With no password in the URL libpq looks in PGPASSWORD and ~/.pgpass.
struct ReportLocation {
  enum class Kind { sqlite, postgresql };

  // Throws UsageFailure for anything else; its message never carries the password.
  static ReportLocation parse(const QString& text);

  // For every message: the file, or the URL without its password.
  QString shown() const;

  Kind kind = Kind::sqlite;
  QString path;  // SQLite
  QString user;
  QString password;
  QString host;  // a name, an address, or a socket folder (starting with "/")
  int port = -1;
  QString database;
  QString sslMode;
  int connectTimeoutSeconds = 10;  // libpq waits for ever by default
};

// The text of a location as given, with a URL's password cut out: for messages about a location
// that does not parse.
QString withoutPassword(const QString& location);

}  // namespace updateserver
