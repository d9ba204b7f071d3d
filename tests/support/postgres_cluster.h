#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A throw-away PostgreSQL server: a cluster made by initdb in a temporary folder, listening on
// 127.0.0.1 at a free port and on a socket in that folder, stopped and removed with the object.
// initdb refuses to run as root, so under root (as tests run here and in CI) the server programs
// run as the "postgres" user and the folder is handed to it.
//
// Its superuser is "reports", with a password over TCP and none needed on the socket.
class PostgresCluster {
 public:
  static constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";
  static constexpr const char* kUser = "reports";

  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Empty when the server runs; otherwise what went wrong, with the programs' output.
  const QString& problem() const { return _problem; }

  // A new, empty database; false (and problem()) when it could not be made.
  bool createDatabase(const QString& name);
  // postgresql://reports:PASSWORD@127.0.0.1:PORT/database
  QString url(const QString& database) const;
  // The same without the password (for PGPASSWORD).
  QString urlWithoutPassword(const QString& database) const;
  // postgresql://reports@/database?host=SOCKET_FOLDER
  QString socketUrl(const QString& database) const;
  const QString& password() const { return _password; }
  quint16 port() const { return _port; }

  // Stops the server (fast shutdown) and starts it again on the same port and folder.
  bool stop();
  bool start();

 private:
  // Runs a server program (as "postgres" under root); false with problem() set when it fails.
  bool _run(const QString& program, const QStringList& arguments, int timeoutMs = 60000);
  QString _data() const { return _dir.path() + QStringLiteral("/data"); }

  QTemporaryDir _dir;
  QString _password;
  quint16 _port = 0;
  bool _running = false;
  QString _problem;
};

}  // namespace testsupport
