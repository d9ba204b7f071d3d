// The shipped nginx configuration, run by a real nginx in front of the reference service, with the
// built launcher installing through it: what an operator hosting many shops runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <csignal>
#include <unistd.h>

#include "app/config/app_config.h"
#include "tests/e2e/auto_launch_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"
#include "tests/support/stored_reports.h"
#include "tools/update-server/startup_reports.h"
#include "tools/update-server/update_server.h"

namespace launcher {
namespace {

// SetUp reads the template from this path and fills in its @@ marks, so the tests run the shipped
// text and not a copy.
const QString kSiteTemplate = QStringLiteral(NGINX_SITE_TEMPLATE);
// Used in two ways: as the request target and, appended to releases(), as the file on disk. The
// leading slash serves both.
const QString kPackagePath = QStringLiteral("/packages/pellamy/1.0.0/pellamy-1.0.0.zip");

// Debian keeps nginx in sbin, which a user's PATH may lack.
QString findNginx() {
  // PATH comes first. The second call searches only the folders given to it, and an empty result
  // means that neither place has nginx.
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
  if (!onPath.isEmpty()) return onPath;
  return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/sbin")});
}

quint16 freeLoopbackPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port. The probe closes when the function returns, which
  // nginx needs before it can listen there.
  probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.serverPort();
}

// One answer read off the socket as it came: nothing added, nothing decoded.
struct RawAnswer {
  // Stays 0 when no complete header arrived, so a refused connection or a timeout fails any status
  // comparison.
  int status = 0;
  // A header sent twice keeps its last value.
  QMap<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;
};

// Event-driven: a request nginx passes on is answered by the service in this very thread.
RawAnswer rawRequest(quint16 port, const QByteArray& head, const QByteArray& body = {},
                     const QHostAddress& from = QHostAddress(QHostAddress::LocalHost)) {
  // The caller's head must end in a line break but not in the blank line: "Connection: close" and
  // the blank line are added when the socket connects.
  QTcpSocket socket;
  socket.bind(from);
  QByteArray received;
  QEventLoop loop;
  QObject::connect(&socket, &QTcpSocket::connected, &loop,
                   [&] { socket.write(head + "Connection: close\r\n\r\n" + body); });
  QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { received += socket.readAll(); });
  // Because the request asks for "Connection: close", the disconnect marks the end of the answer
  // and no length has to be parsed.
  QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
  // A refused connection never reaches the disconnected signal, so without this the loop would run
  // until the timer.
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
  // After 20 seconds whatever has arrived is parsed, so a hanging server fails a test instead of
  // blocking it.
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  loop.exec();
  received += socket.readAll();
  RawAnswer answer;
  const qsizetype end = received.indexOf("\r\n\r\n");
  // Without the blank line that ends the headers nothing is taken over: the status stays 0 and the
  // body empty.
  if (end < 0) return answer;
  const QList<QByteArray> lines = received.left(end).split('\n');
  // "HTTP/1.1 206 Partial Content" gives 206. value(1) yields an empty text for a malformed line,
  // which toInt turns into 0.
  answer.status = lines.first().split(' ').value(1).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Only the first colon separates, so values that hold colons themselves stay whole. Splitting
    // at the line feed leaves a carriage return, which trimmed removes.
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) answer.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  answer.body = received.mid(end + 4);
  return answer;
}

// The shared fixture's service, with nginx in front of it: the launcher only knows nginx.
class NginxHostingE2eTest : public AutoLaunchE2eTest {
 protected:
  void SetUp() override {
    AutoLaunchE2eTest::SetUp();
    QDir().mkpath(releases() + "/packages");

    const QString nginx = findNginx();
    ASSERT_FALSE(nginx.isEmpty()) << "nginx is not installed, so the shipped configuration cannot be tested: "
                                     "run scripts/setup (it installs the Debian package nginx-light)";

    // This log shows what nginx passed on. The tests compare it with nginx's access log to tell
    // who answered a request.
    server->setRequestLog([this](const QString& line) { serviceLog.append(line); });
    // Read the service's port before base is overwritten: from two lines further down, base is
    // nginx's address and the real port could no longer be taken from it.
    const int servicePort = QUrl(base).port();
    port = freeLoopbackPort();
    base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The tests expect package downloads in nginx's log, so the service is given nginx's address
    // as its public one.
    server->setPublicUrl(base);
    // nginx connects to the service from 127.0.0.1. Trusting that address lets the service record
    // the client nginx names instead of nginx itself.
    server->setTrustedProxies({updateserver::parseTrustedProxy("127.0.0.1")});

    const QString prefix = env.root() + "/nginx";
    QDir().mkpath(prefix + "/logs");
    QDir().mkpath(prefix + "/temp");
    QString site = QString::fromUtf8(testsupport::readAll(kSiteTemplate));
    // An unreadable template has no mark either, hence the message.
    ASSERT_TRUE(site.contains("@@LISTEN@@")) << "cannot read " << kSiteTemplate.toStdString();
    site.replace("@@LISTEN@@", QStringLiteral("127.0.0.1:%1").arg(port))
        .replace("@@SERVER_NAMES@@", "127.0.0.1 api.mirror-a.example dl.mirror-a.example dl.mirror-b.example")
        .replace("@@UPDATE_DIR@@", releases())
        .replace("@@UPDATE_SERVER@@", QStringLiteral("127.0.0.1:%1").arg(servicePort))
        .replace("@@LOG_DIR@@", prefix + "/logs");
    // A mark added to the template later fails here by name, before nginx meets it as a strange
    // value. Comment lines are exempt because they may mention marks without using them.
    for (const QString& line : site.split('\n')) {
      ASSERT_FALSE(!line.trimmed().startsWith('#') && line.contains("@@")) << "a marked value the test does not know: "
                                                                            << line.toStdString();
    }
    testsupport::writeFile(prefix + "/site.conf", site.toUtf8());
    // The file name must match the one in the template, as only the folder is filled in from here.
    accessLog = prefix + "/logs/pellamy-updates.access.log";

    // The part of nginx.conf a distribution ships, pointed at this test's folder. A master
    // started as root would run its workers as nobody, who cannot enter the test's folders.
    QString main = geteuid() == 0 ? QStringLiteral("user root;\n") : QString();
    main += QStringLiteral("worker_processes 1;\nevents { worker_connections 64; }\nhttp {\n");
    // nginx creates these folders at startup, and its built-in locations may not be writable for
    // an ordinary user. The first round gives "client_body_temp_path PREFIX/temp/client_body;",
    // where PREFIX is the test's nginx folder.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      main += QStringLiteral("  %1_temp_path %2/temp/%1;\n").arg(QLatin1String(temp), prefix);
    }
    main += QStringLiteral("  include %1/site.conf;\n}\n").arg(prefix);
    testsupport::writeFile(prefix + "/nginx.conf", main.toUtf8());

    // Together with "-e stderr" this puts nginx's own errors into the output that the failure
    // message below prints.
    nginxProcess.setProcessChannelMode(QProcess::MergedChannels);
    // "daemon off" keeps the nginx master as the direct child of this process. The state checks,
    // terminate and the later SIGHUP depend on it; a master that went to the background would look
    // like one that had stopped.
    nginxProcess.start(nginx, {"-p", prefix, "-c", prefix + "/nginx.conf", "-e", "stderr", "-g",
                               QStringLiteral("daemon off; pid %1/nginx.pid;").arg(prefix)});
    ASSERT_TRUE(nginxProcess.waitForStarted(10000)) << "cannot run " << nginx.toStdString() << ": "
                                                    << nginxProcess.errorString().toStdString();
    ASSERT_TRUE(waitForNginx()) << "nginx did not start: " << nginxProcess.readAll().toStdString();

    // From here the launcher's API address is nginx, not the service behind it.
    useApi(base);
  }

  void TearDown() override {
    // gtest calls TearDown even when SetUp failed, so nginx may never have started.
    if (nginxProcess.state() != QProcess::NotRunning) {
      nginxProcess.terminate();
      // nginx gets five seconds to end by itself before it is killed. The wait after that collects
      // a killed process and returns at once if it has already ended.
      if (!nginxProcess.waitForFinished(5000)) nginxProcess.kill();
      nginxProcess.waitForFinished(5000);
    }
    AutoLaunchE2eTest::TearDown();
  }

  bool waitForNginx() {
    return testsupport::waitUntil(
        [&] {
          // A stopped process ends the wait early, and the Running check after it turns that into
          // false. So a configuration error is reported at once and not after ten seconds.
          if (nginxProcess.state() == QProcess::NotRunning) return true;
          QTcpSocket probe;
          probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
          return probe.waitForConnected(200);
        },
        10s) &&
           nginxProcess.state() == QProcess::Running;
  }

  // A 1.0.0 client whose package is about the given size (random bytes do not compress).
  QByteArray publishApp(qint64 padding) {
    // The class name is needed: this method hides the fixture's publishApp. The bytes it returns
    // let the tests compare exact sizes and contents.
    AutoLaunchE2eTest::publishApp(QStringLiteral("1.0.0"), false, std::nullopt, padding);
    return testsupport::readAll(releases() + kPackagePath);
  }

  // nginx's lines for the request target, in order.
  QStringList accessLines(const QString& target) const {
    QStringList found;
    for (const QString& line : testsupport::readLines(accessLog)) {
      // The space before and " HTTP/" after pin the whole target: "/api/launcher/checkUpdate" does
      // not match a request that goes on with "?targetApp=".
      if (line.contains(QStringLiteral(" %1 HTTP/").arg(target))) found << line;
    }
    return found;
  }

  QStringList serviceLog;
  QProcess nginxProcess;
  // nginx's port, not the service's; 0 until SetUp chooses one.
  quint16 port = 0;
  QString accessLog;
};

TEST_F(NginxHostingE2eTest, AFreshComputerInstallsThroughNginx) {
  const QByteArray package = publishApp(1024 * 1024);
  LauncherProcess launcher;
  launcher.start({});

  EXPECT_EQ(launcher.waitForExit(90s), 0) << logLines().join('\n').toStdString();
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
  EXPECT_TRUE(testsupport::runTask(SystemTools::platform().isProcessRunning("pellamy.exe")));

  // The package came from nginx's disk, whole, and never from the service.
  const QStringList downloads = accessLines(kPackagePath);
  ASSERT_EQ(downloads.size(), 1) << testsupport::readAll(accessLog).toStdString();
  // The text pins the status, the number of bytes sent and the Range header, which nginx logs as
  // "-" when there was none. A partial or resumed download would not match.
  EXPECT_TRUE(downloads[0].contains(QStringLiteral("\" 200 %1 \"-\"").arg(package.size()))) << downloads[0].toStdString();
  EXPECT_FALSE(serviceLog.join('\n').contains("/packages/")) << serviceLog.join('\n').toStdString();

  // The API went through nginx to the service.
  const QString check = "GET /api/launcher/checkUpdate?targetApp=pellamy&currentVersion=";
  // mid(4) drops "GET ", so only the target is looked for here; the service's log is searched with
  // the method included.
  EXPECT_TRUE(testsupport::readAll(accessLog).contains(check.mid(4).toUtf8())) << testsupport::readAll(accessLog).toStdString();
  EXPECT_TRUE(serviceLog.join('\n').contains(check)) << serviceLog.join('\n').toStdString();
  // Exactly one report is required first, because the next line takes element 0.
  ASSERT_EQ(accessLines("/api/launcher/startupReport").size(), 1);
  EXPECT_TRUE(accessLines("/api/launcher/startupReport")[0].contains("\" 200 "));
  // Every request named the launcher and its version: nginx's log and the service's show it.
  const QString agent = QStringLiteral("\"Pellamy-Launcher/%1 (").arg(QLatin1String(AppConfig::kLauncherVersion));
  // Picks the request lines, which begin with a four-digit year and name a method. Other lines in
  // the service's log carry no agent and must not be checked for one.
  const QRegularExpression request(QStringLiteral("^\\d{4}-.* (GET|POST|HEAD) /"));
  for (const QString& line : testsupport::readLines(accessLog)) EXPECT_TRUE(line.contains(agent)) << line.toStdString();
  for (const QString& line : serviceLog.filter(request)) EXPECT_TRUE(line.contains(agent)) << line.toStdString();
  // Without this the loop above would also pass if the pattern matched no line at all.
  EXPECT_FALSE(serviceLog.filter(request).isEmpty());
  const auto reports = testsupport::storedReports(releases(), server.get());
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].report["succeeded"], true);
  EXPECT_EQ(reports[0].from, "127.0.0.1");
}

TEST_F(NginxHostingE2eTest, AResumedDownloadFetchesOnlyTheRestWithA206) {
  const QByteArray package = publishApp(2 * 1024 * 1024);
  const qint64 kept = 1'000'000;
  // Leaves at least 500,000 bytes to fetch, so that the resumed part is a real download.
  ASSERT_GT(package.size(), kept + 500'000);
  // What an interrupted download left: the first bytes, under the name the launcher resumes.
  const QString partial = env.launcherRoot() + "/temp/pellamy/pellamy-1.0.0.zip.1.0.0.part";
  QDir().mkpath(QFileInfo(partial).absolutePath());
  // The bytes are the package's true beginning, so joined with the rest they make up the published
  // file.
  testsupport::writeFile(partial, package.left(kept));

  LauncherProcess launcher;
  launcher.start({});
  EXPECT_EQ(launcher.waitForExit(90s), 0) << logLines().join('\n').toStdString();
  EXPECT_EQ(testsupport::readAll(appFile("version.txt")), "1.0.0");
  EXPECT_FALSE(QFileInfo::exists(partial));

  const QStringList downloads = accessLines(kPackagePath);
  ASSERT_EQ(downloads.size(), 1) << testsupport::readAll(accessLog).toStdString();
  // For a package of 2,100,000 bytes the line must hold 206, 1100000 and "bytes=1000000-": the
  // first byte asked for is the one after those kept.
  EXPECT_TRUE(downloads[0].contains(QStringLiteral("\" 206 %1 \"bytes=%2-\"").arg(package.size() - kept).arg(kept)))
      << downloads[0].toStdString();
}

TEST_F(NginxHostingE2eTest, ServesPackagesPlainlyUnderEveryNameAndNothingElseOfTheFolder) {
  const QByteArray package = publishApp(200'000);
  // The link lies inside the served folder but points to the manifest outside it. The table below
  // expects a 403 for it.
  ASSERT_TRUE(QFile::link(releases() + "/manifest.json", releases() + "/packages/pellamy/manifest-link.json"));

  // The client offers compression, so the missing Content-Encoding below shows that nginx sends
  // the package unchanged even then. Ranges count on byte positions in the published file.
  const QByteArray get = "GET " + kPackagePath.toUtf8() + " HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\n";
  for (const char* host : {"127.0.0.1", "dl.mirror-b.example"}) {
    SCOPED_TRACE(host);
    const RawAnswer whole = rawRequest(port, get + "Host: " + host + "\r\n");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.value("accept-ranges"), "bytes");
    EXPECT_EQ(whole.headers.value("content-type"), "application/zip");
    EXPECT_FALSE(whole.headers.contains("content-encoding"));
    EXPECT_EQ(whole.headers.value("content-length"), QByteArray::number(package.size()));
    // Compared inside EXPECT_TRUE so that a failure does not print the whole package.
    EXPECT_TRUE(whole.body == package);
  }
  const RawAnswer tail = rawRequest(port, get + "Host: 127.0.0.1\r\nRange: bytes=150000-\r\n");
  EXPECT_EQ(tail.status, 206);
  // Byte positions start at 0, so the last is the size minus one: a package of 200,500 bytes gives
  // "bytes 150000-200499/200500".
  EXPECT_EQ(tail.headers.value("content-range"), "bytes 150000-" + QByteArray::number(package.size() - 1) + "/" +
                                                      QByteArray::number(package.size()));
  EXPECT_TRUE(tail.body == package.mid(150000));
  // Two ranges in one request get the whole package with a 200, not a multipart 206.
  EXPECT_EQ(rawRequest(port, get + "Host: 127.0.0.1\r\nRange: bytes=0-9,20-29\r\n").status, 200) << "one range only";
  EXPECT_EQ(rawRequest(port, "POST " + kPackagePath.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n").status,
            403);

  struct Row {
    const char* target;
    int status;
  };
  // The rows cover files beside the packages folder, ways up out of it ("%2e%2e" is ".." in
  // percent form), the link, a folder listing and the dashboard. The raw socket matters here, as
  // an HTTP library might tidy the paths before sending them.
  const Row hidden[] = {{"/manifest.json", 404},
                        {"/startup_reports.jsonl", 404},
                        {"/startup_reports.sqlite", 404},
                        {"/packages/../manifest.json", 404},
                        {"/packages/%2e%2e/manifest.json", 404},
                        {"/packages/pellamy/manifest-link.json", 403},
                        {"/packages/pellamy/", 403},
                        {"/admin", 404},
                        {"/admin/login", 404}};
  for (const Row& row : hidden) {
    SCOPED_TRACE(row.target);
    const RawAnswer answer = rawRequest(port, "GET " + QByteArray(row.target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // A 400 also counts, since nginx may refuse a target as malformed before it looks for a file.
    EXPECT_TRUE(answer.status == row.status || answer.status == 400) << answer.status;
    // Checked whatever the status, as this key would show the manifest's content in the answer.
    EXPECT_FALSE(answer.body.contains("\"releases\"")) << answer.body.toStdString();
  }

  // A report sent to nginx with a made-up forwarding header is recorded from the address nginx saw:
  // the shop on 127.0.0.2, the proxy trusted by the service on 127.0.0.1.
  const QByteArray report = R"({"deviceId":"x","appVersion":"1.0.0","succeeded":true,"stage":null,"error":null})";
  const RawAnswer posted = rawRequest(port,
                                      "POST /api/launcher/startupReport HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Content-Type: application/json\r\nX-Forwarded-For: 203.0.113.9\r\n"
                                      "Content-Length: " + QByteArray::number(report.size()) + "\r\n",
                                      report, QHostAddress("127.0.0.2"));
  EXPECT_EQ(posted.status, 200) << posted.body.toStdString();
  const auto reports = testsupport::storedReports(releases(), server.get());
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].from, "127.0.0.2");
}

// The dashboard block of the template, switched on as the README says: /admin reaches the service
// (which then asks for the token), recorded from the address nginx saw.
TEST_F(NginxHostingE2eTest, TheDashboardPassesOnlyOnceItsBlockIsSwitchedOn) {
  // The service's dashboard is on from the start, so the first 404 comes from nginx's
  // configuration and not from a service without a dashboard.
  server->setAdmin({QString(40, QLatin1Char('t')), [] { return updateserver::DashboardData{}; }});
  // The wrong token tells who answered: the service refuses it with a 401, while nginx with the
  // block off gives a 404.
  const QByteArray get = "GET /admin HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer wrong\r\n";
  EXPECT_EQ(rawRequest(port, get, {}, QHostAddress("127.0.0.2")).status, 404);
  EXPECT_TRUE(serviceLog.filter("/admin").isEmpty()) << serviceLog.join('\n').toStdString();

  const QString conf = env.root() + "/nginx/site.conf";
  QString site = QString::fromUtf8(testsupport::readAll(conf));
  // If the template's wording changed, the replacement below could quietly change nothing; this
  // names the cause at once.
  ASSERT_TRUE(site.contains("    #admin location /admin {"));
  // Turns "    #admin location /admin {" into "    location /admin {": the indentation stays, and
  // comments without the admin mark are left alone.
  site.replace(QRegularExpression(QStringLiteral("^( *)#admin "), QRegularExpression::MultilineOption), "\\1");
  testsupport::writeFile(conf, site.toUtf8());
  // SIGHUP makes the nginx master read its configuration again without a restart. The signal
  // returns at once, before the new configuration is in use.
  ASSERT_EQ(::kill(pid_t(nginxProcess.processId()), SIGHUP), 0);
  int status = 0;
  // Until the reload is done nginx still answers 404, so the request is repeated. On a timeout
  // status stays 404 and the next check fails, which is why the result of the wait is not looked
  // at.
  testsupport::waitUntil([&] { return (status = rawRequest(port, get, {}, QHostAddress("127.0.0.2")).status) != 404; }, 10s);
  EXPECT_EQ(status, 401);
  // One line is right however often the request was repeated: the 404 answers never reached the
  // service, and the first one that did ended the wait.
  EXPECT_EQ(serviceLog.filter("admin 127.0.0.2: refused a wrong bearer token").size(), 1) << serviceLog.join('\n').toStdString();
}

}  // namespace
}  // namespace launcher
