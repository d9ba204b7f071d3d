/*
 * Runs a throwaway PostgreSQL server in a temporary folder for tests. Construction creates the
 * data directory with initdb and starts the server on a free loopback port; destruction stops it
 * if it is still running. The command-line tools all go through _run, which changes to the
 * postgres account when the tests run as root. Failures are not thrown: the methods return false,
 * and the constructor returns early, with the explanation in _problem.
 */
#include "tests/support/postgres_cluster.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>

namespace testsupport {

namespace {

// The owner of the server's files: "postgres" when we are root, ourselves otherwise.
struct ServerUser {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Gives {} for an ordinary user, and {true, 0, 0} when root has no "postgres" account to change
// to; the constructor takes uid 0 as that second case. PostgreSQL refuses to run as root.
ServerUser serverUser() {
  if (::geteuid() != 0) return {};
  const passwd* entry = ::getpwnam("postgres");
  if (!entry) return {true, 0, 0};
  return {true, entry->pw_uid, entry->pw_gid};
}

// Listening on port 0 lets the system choose. The probe closes on return, so the port is free but
// not reserved; 0 means that listening failed.
quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0)) return 0;
  return probe.serverPort();
}

// Two digits per byte, so randomHex(12) gives 24 characters, none of which needs escaping in a
// connection URL.
QString randomHex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  for (char& c : raw) c = char(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

}  // namespace

PostgresCluster::PostgresCluster() : _password(randomHex(12)) {
  if (!_dir.isValid()) {
    _problem = QStringLiteral("no temporary folder: ") + _dir.errorString();
    return;
  }
  const ServerUser user = serverUser();
  if (user.switchUser) {
    if (user.uid == 0) {
      _problem = QStringLiteral("running as root, and there is no \"postgres\" user to run the server as");
      return;
    }
    // The temporary folder is open to its owner only, so the postgres account could not enter it
    // otherwise.
    if (::chown(_dir.path().toLocal8Bit().constData(), user.uid, user.gid) != 0) {
      _problem = QStringLiteral("cannot hand %1 to the postgres user").arg(_dir.path());
      return;
    }
  }
  const QString passwordFile = _dir.path() + QStringLiteral("/password");
  {
    // The inner scope closes the file, and so flushes it, before initdb reads the password from
    // it.
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(_password.toLatin1() + '\n') <= 0) {
      _problem = QStringLiteral("cannot write %1").arg(passwordFile);
      return;
    }
  }
  if (user.switchUser && ::chown(passwordFile.toLocal8Bit().constData(), user.uid, user.gid) != 0) {
    _problem = QStringLiteral("cannot hand %1 to the postgres user").arg(passwordFile);
    return;
  }
  // Socket connections are trusted and TCP connections need the password; createDatabase and
  // socketUrl rely on the first rule, url on the second.
  const bool made = _run(QStringLiteral("initdb"),
                         {QStringLiteral("-D"), _data(), QStringLiteral("-U"), QString::fromLatin1(kUser),
                          QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth-local=trust"),
                          QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--encoding=UTF8"),
                          QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
  // Removed whether or not initdb succeeded, hence before the check of made.
  QFile::remove(passwordFile);
  if (!made) return;
  // Another program may take the port between probing and binding: try a few.
  for (int attempt = 0; attempt < 3; ++attempt) {
    _port = freePort();
    if (start()) return;
  }
}

PostgresCluster::~PostgresCluster() {
  // Must happen here, while _dir and the data directory in it still exist.
  if (_running) stop();
}

// Reuses _port, so after stop() and a new start() the URLs handed out earlier still fit. The -w
// and -t options make pg_ctl wait up to 60 seconds until the server accepts connections.
bool PostgresCluster::start() {
  const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                              .arg(_port)
                              .arg(_dir.path());
  _running = _run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), _data(), QStringLiteral("-l"),
                                             _dir.path() + QStringLiteral("/server.log"), QStringLiteral("-w"),
                                             QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                                             QStringLiteral("start")});
  if (!_running) {
    QFile log(_dir.path() + QStringLiteral("/server.log"));
    // Appended, because _run has already stored the output of pg_ctl in _problem.
    if (log.open(QIODevice::ReadOnly)) _problem += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(log.readAll());
  } else {
    _problem.clear();
  }
  return _running;
}

// Fast mode disconnects clients instead of waiting for them to leave. After a failure _running
// stays true, so the destructor tries again.
bool PostgresCluster::stop() {
  const bool stopped = _run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), _data(), QStringLiteral("-m"),
                                                       QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
  if (stopped) _running = false;
  return stopped;
}

// Needs a running server. The folder given to -h selects the Unix socket, where no password is
// asked, and the quotes keep the case of the name.
bool PostgresCluster::createDatabase(const QString& name) {
  return _run(QStringLiteral("psql"),
              {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), _dir.path(), QStringLiteral("-p"),
               QString::number(_port), QStringLiteral("-U"), QString::fromLatin1(kUser), QStringLiteral("-d"),
               QStringLiteral("postgres"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
               QStringLiteral("-c"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name)});
}

QString PostgresCluster::url(const QString& database) const {
  return QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4").arg(QLatin1String(kUser), _password).arg(_port).arg(database);
}

QString PostgresCluster::urlWithoutPassword(const QString& database) const {
  return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(QLatin1String(kUser)).arg(_port).arg(database);
}

// The host part stays empty and the host parameter names the socket folder; the port is still
// needed because it is part of the socket's file name.
QString PostgresCluster::socketUrl(const QString& database) const {
  return QStringLiteral("postgresql://%1@:%2/%3?host=%4").arg(QLatin1String(kUser)).arg(_port).arg(database, _dir.path());
}

bool PostgresCluster::_run(const QString& program, const QStringList& arguments, int timeoutMs) {
  const QString binary = QStringLiteral("%1/%2").arg(QLatin1String(kBinaries), program);
  QString command = binary;
  QStringList commandArguments = arguments;
  if (serverUser().switchUser) {
    command = QStandardPaths::findExecutable(QStringLiteral("runuser"),
                                             {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
    if (command.isEmpty()) {
      _problem = QStringLiteral("running as root, and runuser is not installed");
      return false;
    }
    // The "--" ends runuser's own options, so that "-D" and the like reach the program.
    commandArguments = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), binary} + arguments;
  }
  QProcess process;
  // The caller's current folder may be closed to the postgres account; this one belongs to it.
  process.setWorkingDirectory(_dir.path());
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(command, commandArguments);
  // Also taken when the program could not be started at all.
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5000);
    _problem = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
    return false;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    _problem = QStringLiteral("%1 failed (exit %2): %3")
                   .arg(program)
                   .arg(process.exitCode())
                   .arg(QString::fromLocal8Bit(process.readAll()));
    return false;
  }
  return true;
}

}  // namespace testsupport
