/*
 * Answers the update service's HTTP requests: update checks, package downloads, the endpoint list,
 * startup reports and, once set up, the admin console. listenOn() opens a guarded TCP server and
 * binds it; from then on handleRequest() passes a request to _route(), whose chosen handler writes
 * the answer and returns the status for the log. A handler may throw, which handleRequest() turns
 * into a 500. Requests the guard refuses take another way and are answered and logged by
 * _refusalAnswer(). On a wildcard address setPublicUrl() has to be called before listenOn(), which
 * otherwise throws.
 */
#include "tools/update-server/update_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>

#include "app/services/version_cache_service.h"
#include "tools/update-server/endpoint_document.h"
#include "tools/update-server/file_sender.h"
#include "tools/update-server/request_guard.h"
#include "tools/update-server/rollout.h"
#include "tools/update-server/startup_reports.h"

namespace updateserver {

using launcher::Failure;
using launcher::UpdateCheckResponse;
using launcher::VersionCacheService;
using launcher::VersionInfo;
using Status = QHttpServerResponder::StatusCode;

namespace {

const QString kPlatform = QStringLiteral("windows");
constexpr int kListenBacklog = 1024;

// Used both in the status lines built by hand and as the "error" member of JSON errors. A status
// without a case reads "Internal Server Error", so a new one needs its case here. 206 and 416 are
// absent because _serveFile() leaves its status line to the responder.
QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

QString methodName(QHttpServerRequest::Method method) {
  // valueToKey() gives null for a value that has no single name, so such a method is logged as
  // UNKNOWN.
  const char* key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
  return key ? QString::fromLatin1(key).toUpper() : QStringLiteral("UNKNOWN");
}

// The request target as it came: encoded path and query.
QString requestTarget(const QHttpServerRequest& request) {
  const QUrl url = request.url();
  // The encoded form keeps spaces and line breaks out of the log: a "%0A" sent by the client stays
  // those three characters.
  QString target = url.path(QUrl::FullyEncoded);
  if (target.isEmpty()) target = QStringLiteral("/");
  if (url.hasQuery()) target += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
  return target;
}

// The client's User-Agent in double quotes, as access logs show it: a quote, a backslash or a
// byte that is not printable ASCII is escaped, so no client can forge or break a log line. "-" when
// there is none.
QString quotedUserAgent(const QByteArray& value) {
  // Counts bytes of the input, not characters of the output: 200 control bytes become 800
  // characters, since one is written as four, like \x1f.
  constexpr int kMaxShown = 200;
  if (value.isEmpty()) return QStringLiteral("\"-\"");
  QString text = QStringLiteral("\"");
  for (const char c : value.left(kMaxShown)) {
    // Where char is signed, a byte such as 0xe9 would be negative and print as the wrong
    // hexadecimal number without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += QLatin1Char('\\');
      text += QLatin1Char(c);
    } else if (byte < 0x20 || byte > 0x7e) {
      text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    } else {
      text += QLatin1Char(c);
    }
  }
  if (value.size() > kMaxShown) text += QStringLiteral("...");
  return text + QLatin1Char('"');
}

// One line of the request log: UTC time, method, target, status and the quoted User-Agent.
QString requestLogLine(const QString& method, const QString& target, int status, const QByteArray& userAgent) {
  // All five texts go in by one arg() call. An encoded target often holds a "%2" of its own, which
  // separate calls would take for a marker and replace.
  return QStringLiteral("%1 %2 %3 %4 %5")
      .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), method, target, QString::number(status),
           quotedUserAgent(userAgent));
}

// An IPv6 address gets brackets, because its own colons could not be told from the one before the
// port.
QString hostText(const QHostAddress& address) {
  return address.protocol() == QAbstractSocket::IPv6Protocol
             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
             : address.toString();
}

// The parameter's value (fully decoded: %2B is "+"), or the reason it cannot be used.
struct Parameter {
  // One of the two is filled and the other empty, so a caller looks at problem first and may then
  // rely on a value that is not empty.
  QString value;
  QString problem;
};

Parameter requiredParameter(const QUrlQuery& query, const QString& key) {
  if (!query.hasQueryItem(key)) {
    return {{}, QStringLiteral("query parameter \"%1\" is missing").arg(key)};
  }
  // Decoded before it is trimmed, so a value made only of "%20" is found to be empty.
  const QString value = query.queryItemValue(key, QUrl::FullyDecoded).trimmed();
  if (value.isEmpty()) return {{}, QStringLiteral("query parameter \"%1\" is empty").arg(key)};
  return {value, {}};
}

QByteArray contentTypeFor(const QString& path) {
  return path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) ? "application/zip"
                                                                   : "application/octet-stream";
}

// What part of a file to send: the whole file (200), the range a resuming client asked for (206),
// or nothing when the range starts at or past the end (416).
struct FileAnswer {
  int status = 200;
  qint64 first = 0;
  qint64 length = 0;
  QByteArray contentRange;  // empty for 200
};

// One "bytes=first-[last]" or "bytes=-suffix" range. Several ranges, other units and anything
// malformed are ignored and the whole file is sent, as HTTP allows.
FileAnswer planFileAnswer(const QHttpServerRequest& request, qint64 size) {
  const FileAnswer whole{200, 0, size, {}};
  const QByteArray header = request.value("range").trimmed();
  if (!header.startsWith("bytes=")) return whole;
  const QByteArray spec = header.mid(6).trimmed();
  const qsizetype dash = spec.indexOf('-');
  // No dash means the text is no range, and a comma means there are several.
  if (dash < 0 || spec.contains(',')) return whole;
  const QByteArray firstText = spec.left(dash).trimmed();
  const QByteArray lastText = spec.mid(dash + 1).trimmed();
  // toLongLong() alone would also take a sign or surrounding spaces, so the digits are checked
  // first. Empty text and numbers too large for qint64 pass that loop, and the conversion then
  // sets ok to false. That way "bytes=-" is ignored as malformed.
  const auto number = [](const QByteArray& text, bool* ok) {
    for (char c : text) {
      if (c < '0' || c > '9') {
        *ok = false;
        return qint64(0);
      }
    }
    return text.toLongLong(ok);
  };
  bool ok = true;
  qint64 first = 0;
  qint64 last = size - 1;
  if (firstText.isEmpty()) {
    // With 1000 bytes, "bytes=-200" gives first = 800 and a length of 200. A suffix of 5000 is cut
    // to first = 0, which sends all 1000 bytes, still as a 206.
    const qint64 suffix = number(lastText, &ok);
    if (!ok || suffix <= 0) return whole;
    first = std::max<qint64>(0, size - suffix);
  } else {
    first = number(firstText, &ok);
    if (!ok) return whole;
    if (!lastText.isEmpty()) {
      const qint64 requestedLast = number(lastText, &ok);
      if (!ok || requestedLast < first) return whole;
      // An end past the file is cut, not refused: with 1000 bytes, "bytes=900-2000" becomes 900 to
      // 999, a length of 100.
      last = std::min(last, requestedLast);
    }
  }
  // An empty file also ends here with "bytes=0-", as first and size are both 0. The header tells
  // the client the real size.
  if (first >= size) return {416, 0, 0, "bytes */" + QByteArray::number(size)};
  return {206, first, last - first + 1,
          "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
              QByteArray::number(size)};
}

// Flushed after each line, since output to a pipe or a file is buffered in blocks and a line could
// otherwise show up much later.
void writeStdout(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

}  // namespace

// Such an address says where to listen, not where a client can connect, so listenOn() and
// localUrl() both treat it apart.
bool isWildcardAddress(const QHostAddress& address) {
  return address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
         address == QHostAddress::AnyIPv6;
}

QString downloadUrlFor(const QString& publicUrl, const QString& releasePath) {
  QString url = publicUrl;
  while (url.endsWith(QLatin1Char('/'))) url.chop(1);
  // Segments are encoded one by one so that the slashes between them survive: "packages/a b+c.zip"
  // is appended as "/packages/a%20b%2Bc.zip".
  for (const QString& segment : releasePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    url += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
  }
  return url;
}

// One pass finds the newest release above the installed version and gathers on the way whether any
// newer release is forced and the highest minimum among them. An installation on 1.2 that is
// offered 1.4 is thus forced by a flag on the 1.3 in between. When the offered release has
// offerMinimumSet, its own flag and minimum replace what was gathered.
UpdateCheckResponse answerCheck(const QList<Release>& releases, const QString& targetApp,
                                const QString& currentVersion, const QString& publicUrl,
                                const std::optional<QString>& deviceHash) {
  const Release* newest = nullptr;
  bool anyForced = false;
  std::optional<QString> minimum;
  for (const Release& release : releases) {
    // A skipped release counts for nothing: neither its force flag nor its minimum reaches the
    // device. That is why the tests stand before both are gathered.
    if (release.targetApp != targetApp || release.withdrawnAt) continue;
    // A device outside a staged release is answered as if it did not exist.
    if (!reachesDevice(release, deviceHash)) continue;
    // A release equal to the installed version is left out as well, so a device that is up to date
    // is not offered the same version again.
    if (VersionCacheService::_compareVersions(release.versionKey(), currentVersion) <= 0) continue;
    anyForced = anyForced || release.forceUpdate;
    if (release.minSupportedVersion &&
        (!minimum ||
         VersionCacheService::_compareVersions(*release.minSupportedVersion, *minimum) > 0)) {
      minimum = release.minSupportedVersion;
    }
    // Equal keys by the rule (1.2+5 and 1.2.5): the one published last wins.
    if (!newest ||
        VersionCacheService::_compareVersions(release.versionKey(), newest->versionKey()) >= 0) {
      newest = &release;
    }
  }

  UpdateCheckResponse response;
  if (!newest) {
    response.hasUpdate = false;
    response.message = QStringLiteral("no %1 release newer than %2").arg(targetApp, currentVersion);
    return response;
  }
  VersionInfo info;
  info.version = newest->version;
  info.buildNumber = newest->buildNumber;
  info.downloadUrl = downloadUrlFor(publicUrl, newest->path);
  info.fileSize = newest->fileSize;
  info.releaseNotes = newest->releaseNotes;
  info.releaseDate = newest->releaseDate;
  if (newest->offerMinimumSet) {
    // What was signed is what is served: the release's own flag, and the minimum fixed when it was
    // published. Forced beyond its own flag only when the installed version is below that minimum,
    // which the launcher can check against the signed minimum itself.
    minimum = newest->offerMinimum;
    anyForced = newest->forceUpdate;
  }
  // An installed version below the minimum forces the update even without a flag: with a minimum
  // of 1.2, an installation on 1.1 is forced and one on 1.2 is not.
  info.forceUpdate =
      anyForced || (minimum && VersionCacheService::_compareVersions(currentVersion, *minimum) < 0);
  info.checksum = newest->checksum;
  info.targetApp = newest->targetApp;
  info.minSupportedVersion = minimum;
  info.signature = newest->signature;
  // Only an installation of exactly the base version can use a delta.
  for (const ReleaseDelta& delta : newest->deltas) {
    // Compared as exact text and not by the version rule, under which 1.2+5 and 1.2.5 are equal.
    // Without the release's file index hash no delta is offered, and the client gets the full
    // package alone.
    if (delta.baseVersion != currentVersion || !newest->fileIndexSha256) continue;
    info.delta = launcher::DeltaOffer{delta.baseVersion, downloadUrlFor(publicUrl, delta.path), delta.fileSize,
                                      delta.checksum, *newest->fileIndexSha256, delta.signature};
  }
  response.hasUpdate = true;
  response.versionInfo = info;
  response.message = QStringLiteral("%1 %2 is available").arg(targetApp, newest->versionKey());
  return response;
}

// The root is made absolute once, so a later change of the working directory does not move it. Log
// lines go to stdout unless another log is set.
UpdateServer::UpdateServer(QString root, QObject* parent)
    : QAbstractHttpServer(parent), _root(QDir(root).absolutePath()), _log(writeStdout) {}

void UpdateServer::setPublicUrl(const QString& url) {
  if (url.isEmpty()) {
    _publicUrl.clear();
    return;
  }
  // StrictMode reports malformed text as invalid, where the default mode would try to repair it.
  const QUrl parsed(url, QUrl::StrictMode);
  // A query or fragment is refused because downloadUrlFor() appends the package path at the end,
  // where it would become part of them. The member is assigned only after these checks, so a
  // refused URL leaves the earlier one in place.
  if (!parsed.isValid() ||
      (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")) ||
      parsed.host().isEmpty() || parsed.hasQuery() || parsed.hasFragment()) {
    throw UsageFailure(
        QStringLiteral("--public-url must be an http or https URL such as https://dl.example.com, "
                       "not \"%1\"")
            .arg(url));
  }
  _publicUrl = url;
  while (_publicUrl.endsWith(QLatin1Char('/'))) _publicUrl.chop(1);
}

quint16 UpdateServer::listenOn(const QHostAddress& address, quint16 port) {
  // Without a public URL, download addresses are built from localUrl(), which for a wildcard
  // address names the loopback address and would send clients to their own machine.
  if (isWildcardAddress(address) && _publicUrl.isEmpty()) {
    throw UsageFailure(QStringLiteral(
        "listening on every address (%1) needs --public-url, the base clients download packages from "
        "(like --public-url https://dl.example.cn); a request's Host header is never used for it")
                           .arg(address.toString()));
  }
  // The guard gets this object so that it can disconnect its reading slots on a refusal. The
  // lambda supplies the whole answer and logs it, as a refused request does not come to
  // handleRequest().
  auto* server = new GuardedTcpServer(this, [this](const GuardRefusal& refusal) { return _refusalAnswer(refusal); }, this);
  // Qt's 50 is too few when shops open at the same hour, or when nginx in front opens a connection
  // per request: a connection the kernel cannot queue is dropped and tries again a second later.
  // The kernel caps it at net.core.somaxconn.
  server->setListenBacklogSize(kListenBacklog);
  if (!server->listen(address, port)) {
    // Copied before the delete, because the server holds the error text.
    const QString reason = server->errorString();
    delete server;
    throw Failure(QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(hostText(address), QString::number(port), reason));
  }
  _address = address;
  // Read back from the server, since port 0 lets the system choose one. localUrl() and the return
  // value need the real number.
  _port = server->serverPort();
  // Requests can arrive only after this, so address and port are set before it and localUrl() is
  // right from the first request on.
  bind(server);
  return _port;
}

// The loopback address stands in for a wildcard one, together with the port that was really
// opened.
QString UpdateServer::localUrl() const {
  const QHostAddress shown =
      isWildcardAddress(_address) ? QHostAddress(QHostAddress::LocalHost) : _address;
  return QStringLiteral("http://%1:%2").arg(hostText(shown), QString::number(_port));
}

QString UpdateServer::_downloadBase() const {
  return _publicUrl.isEmpty() ? localUrl() : _publicUrl;
}

bool UpdateServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  int status = 500;
  try {
    status = _route(request, socket);
  } catch (const std::exception& error) {
    // An exception from a handler, such as a manifest that cannot be loaded, ends here, so one
    // failing request is answered with 500 and the server goes on.
    std::fprintf(stderr, "update-server: %s\n", error.what());
    std::fflush(stderr);
    status = _writeError(request, socket, 500,
                         QStringLiteral("the server failed to answer: %1")
                             .arg(launcher::describeException(std::current_exception())));
  }
  // Logged after the handler has run, because only then is the status known.
  if (_log) {
    _log(requestLogLine(methodName(request.method()), requestTarget(request), status, request.value("User-Agent")));
  }
  // True also after an error, since the request has its answer by now. False would tell Qt that
  // nobody handled it, and missingHandler() would write a second one.
  return true;
}

void UpdateServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  _writeError(request, socket, 404, QStringLiteral("no such path"));
}

int UpdateServer::_route(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Decoded before the comparisons, so "%2e%2e" has already become ".." when _serveFile() looks at
  // the segments.
  const QString path = request.url().path(QUrl::FullyDecoded);
  const auto method = request.method();
  if (path == QLatin1String(kCheckUpdatePath) || path == QLatin1String(kCheckLauncherUpdatePath)) {
    if (method != QHttpServerRequest::Method::Get) {
      // HTTP requires a 405 to name the permitted methods in Allow, so the other 405 answers below
      // send that header too.
      return _writeError(request, socket, 405, QStringLiteral("use GET"), {{"Allow", "GET"}});
    }
    return _check(request, socket, path == QLatin1String(kCheckLauncherUpdatePath));
  }
  if (path == QLatin1String(kStartupReportPath)) {
    if (method != QHttpServerRequest::Method::Post) {
      return _writeError(request, socket, 405, QStringLiteral("use POST"), {{"Allow", "POST"}});
    }
    return _storeReport(request, socket);
  }
  if (path == QLatin1String(kEndpointsPath)) {
    if (method != QHttpServerRequest::Method::Get) {
      return _writeError(request, socket, 405, QStringLiteral("use GET"), {{"Allow", "GET"}});
    }
    return _serveEndpoints(request, socket);
  }
  if (path.startsWith(QLatin1String(kPackagesPrefix))) {
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
      return _writeError(request, socket, 405, QStringLiteral("use GET or HEAD"), {{"Allow", "GET, HEAD"}});
    }
    return _serveFile(request, socket, path);
  }
  // Tried after the fixed paths and only once setAdmin() has been called. Until then an admin path
  // gets the same 404 as any unknown one.
  if (_admin && AdminConsole::isAdminPath(path)) return _answerAdmin(request, socket);
  return _writeError(request, socket, 404, QStringLiteral("no such path: %1").arg(path));
}

void UpdateServer::setAdmin(AdminOptions options) {
  // The callback reads _log when a line comes, so a log set after this call is used as well.
  // Calling setAdmin() again replaces the console.
  _admin = std::make_unique<AdminConsole>(_root, std::move(options), [this](const QString& line) {
    if (_log) _log(line);
  });
}

int UpdateServer::_answerAdmin(const QHttpServerRequest& request, QTcpSocket* socket) {
  AdminRequestContext context;
  context.from = clientAddress(request.remoteAddress(), request.value("x-forwarded-for"), _trustedProxies);
  context.publicUrl = _publicUrl;
  context.localUrl = localUrl();
  context.clock = _clock;
  const AdminAnswer answer = _admin->answer(request, context);
  // The whole answer is put together as bytes first, because a delayed one is sent after this
  // function has returned, when the request and the local answer can no longer be used.
  QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
  // The size of the body is also given for HEAD, which gets this head but not the body.
  bytes += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  // Announces what the timer below does: disconnectFromHost() closes the connection once the
  // written bytes have gone out.
  if (answer.delay.count() > 0) bytes += "Connection: close\r\n";
  bytes += "\r\n";
  if (request.method() != QHttpServerRequest::Method::Head) bytes += answer.body;
  if (answer.delay.count() == 0) {
    socket->write(bytes);
    return answer.status;
  }
  // The socket is the timer's context: a client that hangs up first cancels the answer.
  QTimer::singleShot(answer.delay, Qt::PreciseTimer, socket, [socket, bytes] {
    socket->write(bytes);
    socket->disconnectFromHost();
  });
  // Returned at once even with a delay, so the log line can appear before the client has its
  // answer.
  return answer.status;
}

int UpdateServer::_check(const QHttpServerRequest& request, QTcpSocket* socket,
                         bool launcherCheck) {
  const QUrlQuery query = request.query();
  QString target = kTargetLauncher;
  // The launcher's own path fixes the target, so a targetApp sent there is not even read.
  if (!launcherCheck) {
    const Parameter targetApp = requiredParameter(query, QStringLiteral("targetApp"));
    if (!targetApp.problem.isEmpty()) return _writeError(request, socket, 400, targetApp.problem);
    if (!isKnownTarget(targetApp.value)) {
      return _writeError(request, socket, 400,
                         QStringLiteral("unknown targetApp \"%1\" (known: pellamy, launcher)")
                             .arg(targetApp.value));
    }
    target = targetApp.value;
  }
  // The parameters are checked one after the other and the first problem is the answer, so a
  // client with several mistakes learns of them one at a time.
  const Parameter current = requiredParameter(query, QStringLiteral("currentVersion"));
  if (!current.problem.isEmpty()) return _writeError(request, socket, 400, current.problem);
  const Parameter platform = requiredParameter(query, QStringLiteral("platform"));
  if (!platform.problem.isEmpty()) return _writeError(request, socket, 400, platform.problem);
  if (platform.value != kPlatform) {
    return _writeError(
        request, socket, 400,
        QStringLiteral("unsupported platform \"%1\" (only \"windows\")").arg(platform.value));
  }

  // Optional: a launcher that does not send it gets only releases that go to every device.
  const std::optional<QString> deviceHash =
      usableDeviceHash(query.queryItemValue(QStringLiteral("deviceHash"), QUrl::FullyDecoded).trimmed());
  // Asked for anew with each check and not kept in a member, so this class holds no list of
  // releases that could go stale.
  const Manifest manifest = Manifest::load(_root);  // a failure becomes a 500 in handleRequest
  const UpdateCheckResponse answer =
      answerCheck(manifest.releases, target, current.value, _downloadBase(), deviceHash);
  return _writeJson(request, socket, 200, QByteArray::fromStdString(answer.toJson().dump()));
}

int UpdateServer::_serveEndpoints(const QHttpServerRequest& request, QTcpSocket* socket) {
  // A missing file only means that no list has been published and gives 404, while one that exists
  // but cannot be opened gives 500 with the reason.
  QFile file(endpointsFile(_root));
  if (!file.exists()) return _writeError(request, socket, 404, QStringLiteral("no endpoint list is published"));
  if (!file.open(QIODevice::ReadOnly)) {
    return _writeError(request, socket, 500, QStringLiteral("cannot read the endpoint list: %1").arg(file.errorString()));
  }
  // Served as written: the signature covers the payload text byte for byte.
  return _writeJson(request, socket, 200, file.readAll());
}

int UpdateServer::_storeReport(const QHttpServerRequest& request, QTcpSocket* socket) {
  // The same address goes to the limiter, into the stored entry and into the text of a 429, so all
  // three agree on the sender.
  const QString from = clientAddress(request.remoteAddress(), request.value("x-forwarded-for"), _trustedProxies);
  // Every report counts against its address, kept or not.
  if (const int wait = _reportLimiter.take(from, _clock->nowMs()); wait > 0) {
    // Retry-After repeats the seconds of the message for clients that go by the header. The 503
    // below does the same.
    return _writeError(request, socket, 429,
                       QStringLiteral("too many startup reports from %1; try again in %2 s").arg(from).arg(wait),
                       {{"Retry-After", QByteArray::number(wait)}});
  }
  // Declared outside the try because it is needed after it. A rejected report ends in the catch
  // with its own status, 413 or 400; other exceptions go on to handleRequest() and become a 500.
  StartupReports::Entry entry;
  try {
    entry = StartupReports::parse(request.body(), from, QDateTime::currentDateTimeUtc());
  } catch (const ReportRejected& rejected) {
    return _writeError(request, socket, rejected.status, rejected.text);
  }
  // Kept for the halt rule, which weighs a report once it is in the database.
  const nlohmann::json report = _haltWatch ? entry.report : nlohmann::json();
  ReportQueue& queue = reportQueue();
  // The entry is moved away here, so the copy for the halt rule has to be made before this line.
  const ReportQueue::Taken taken = queue.take(std::move(entry));
  if (taken == ReportQueue::Taken::refused) {
    const int wait = queue.retryAfterSeconds();
    return _writeError(request, socket, 503,
                       QStringLiteral("startup reports cannot be stored at the moment; try again in %1 s").arg(wait),
                       {{"Retry-After", QByteArray::number(wait)}});
  }
  // A report still queued is weighed with the next one that is stored.
  if (_haltWatch && taken == ReportQueue::Taken::stored) {
    // An exception from the halt rule must not leave this function: the report is already stored,
    // and a 500 would tell the launcher that it was not taken.
    try {
      _haltWatch->afterReport(report);
    } catch (...) {
      if (_log) _log(QStringLiteral("halt rule not weighed: %1").arg(launcher::describeException(std::current_exception())));
    }
  }
  // Stored and queued reports get the same answer, so for the launcher a queued one counts as
  // delivered.
  return _writeJson(request, socket, 200, R"({"received":true})");
}

// The queue is made on first use and then kept. If forLocation() throws, _reports stays empty and
// the next call tries again.
ReportQueue& UpdateServer::reportQueue() {
  if (!_reports) {
    _reports = ReportQueue::forLocation(ReportStore::defaultLocation(_root), {}, [this](const QString& line) {
      if (_log) _log(line);
    });
  }
  return *_reports;
}

int UpdateServer::_serveFile(const QHttpServerRequest& request, QTcpSocket* socket,
                             const QString& path) {
  // Only plain files under <root>/packages: no empty, "." or ".." segments, no way out by links.
  const QStringList segments = path.mid(1).split(QLatin1Char('/'));
  // An empty segment comes from a doubled or trailing slash. The leading slash has been cut off by
  // mid(1), or no path at all would pass this loop.
  for (const QString& segment : segments) {
    // On Windows a backslash separates directories too, so a segment holding one could carry a
    // ".." that the comparisons do not see.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
        segment.contains(QLatin1Char('\\')) || segment.contains(QChar(0))) {
      return _writeError(request, socket, 404, QStringLiteral("no such package"));
    }
  }
  const QString local = QDir(_root).filePath(segments.join(QLatin1Char('/')));
  const QFileInfo info(local);
  const QString packagesRoot =
      QDir(QDir(_root).filePath(QStringLiteral("packages"))).canonicalPath();
  // canonicalFilePath() resolves links, so a link under packages that leads elsewhere fails the
  // prefix test. The added slash keeps a sibling directory such as "packages-old" from matching. A
  // missing packages directory gives an empty root, and then every path starting with "/" would
  // match, hence its own test.
  if (!info.isFile() || packagesRoot.isEmpty() ||
      !info.canonicalFilePath().startsWith(packagesRoot + QLatin1Char('/'))) {
    return _writeError(request, socket, 404, QStringLiteral("no such package"));
  }
  auto file = std::make_unique<QFile>(local);
  if (!file->open(QIODevice::ReadOnly)) {
    return _writeError(request, socket, 500,
                       QStringLiteral("cannot read the package: %1").arg(file->errorString()));
  }

  // The size is asked of the opened file, so the range and the headers are worked out from the
  // file that is then sent.
  const FileAnswer answer = planFileAnswer(request, file->size());
  auto responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<Status>(answer.status));
  responder.writeHeader("Content-Type", contentTypeFor(local));
  // The length of the part that is sent, not of the file: 200 for the last 200 bytes of 1000, and
  // 0 for a 416.
  responder.writeHeader("Content-Length", QByteArray::number(answer.length));
  responder.writeHeader("Accept-Ranges", "bytes");
  if (!answer.contentRange.isEmpty()) responder.writeHeader("Content-Range", answer.contentRange);
  responder.writeBody(QByteArray());  // ends the head
  // For GET the sender takes over the open file. For HEAD the head is the whole answer, and the
  // file is closed when its unique_ptr goes out of scope.
  if (request.method() == QHttpServerRequest::Method::Get) {
    (new FileSender(socket, std::move(file), answer.first, answer.length))->start();
  }
  return answer.status;
}

int UpdateServer::_writeJson(const QHttpServerRequest& request, QTcpSocket* socket, int status,
                             const QByteArray& body, const Headers& headers) {
  auto responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<Status>(status));
  responder.writeHeader("Content-Type", "application/json");
  // Extra headers such as Allow or Retry-After have to be written before writeBody(), which ends
  // the head.
  for (const auto& [name, value] : headers) responder.writeHeader(name, value);
  responder.writeHeader("Content-Length", QByteArray::number(body.size()));
  responder.writeBody(body);
  return status;
}

// Builds the bytes by hand because there is no parsed request from which a responder could be
// made; the guard writes them to the socket and then closes the connection, as the last header
// says.
QByteArray UpdateServer::_refusalAnswer(const GuardRefusal& refusal) {
  const QByteArray body = _errorBody(refusal.status, refusal.message);
  // When the method or target is empty, "-" takes its place, so the columns of the log line stay
  // where they are.
  if (_log) {
    // Refused before Qt parsed the head: the guard keeps no header, so no User-Agent either.
    _log(requestLogLine(QString::fromLatin1(refusal.method.isEmpty() ? QByteArray("-") : refusal.method),
                        QString::fromLatin1(refusal.target.isEmpty() ? QByteArray("-") : refusal.target),
                        refusal.status, {}));
  }
  return "HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + reasonOf(refusal.status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray UpdateServer::_errorBody(int status, const QString& message) {
  // ordered_json keeps the members in the order they are set here; the plain json type would sort
  // them by name and put status last.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["status"] = status;
  body["error"] = reasonOf(status).toStdString();
  body["message"] = message.toStdString();
  return QByteArray::fromStdString(body.dump());
}

// Passes the status back, so a handler can write an error and leave in a single return statement.
int UpdateServer::_writeError(const QHttpServerRequest& request, QTcpSocket* socket, int status,
                              const QString& message, const Headers& headers) {
  return _writeJson(request, socket, status, _errorBody(status, message), headers);
}

}  // namespace updateserver
