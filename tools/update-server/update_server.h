#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "app/models/version_info.h"
#include "tools/update-server/admin_console.h"
#include "tools/update-server/client_address.h"
#include "tools/update-server/halt_watch.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/report_limit.h"
#include "tools/update-server/report_queue.h"
#include "tools/update-server/request_guard.h"

namespace updateserver {

inline constexpr const char* kCheckUpdatePath = "/api/launcher/checkUpdate";
inline constexpr const char* kCheckLauncherUpdatePath = "/api/launcher/checkLauncherUpdate";
inline constexpr const char* kPackagesPrefix = "/packages/";

// The answer to one check, from the releases alone (no HTTP): the newest non-withdrawn release of
// the target whose version key is above currentVersion by the launcher's version rule, or no update.
// minSupportedVersion is the minimum that release was published and signed with (offerMinimum), and
// forceUpdate its own flag, or true when currentVersion is below that minimum. For a release from a
// manifest written before offers carried their minimum: forceUpdate is true when any release above
// currentVersion is forced or currentVersion is below the minimum, and minSupportedVersion is the
// highest minimum declared by the releases above currentVersion. Withdrawn releases are left out, and
// so are staged releases the device is outside of (rolloutBucket).
launcher::UpdateCheckResponse answerCheck(const QList<Release>& releases, const QString& targetApp,
                                          const QString& currentVersion, const QString& publicUrl,
                                          const std::optional<QString>& deviceHash = std::nullopt);

// 0.0.0.0, :: or "any": listening on every address of the machine.
bool isWildcardAddress(const QHostAddress& address);

// publicUrl (no trailing slash needed) + "/" + the release path, each segment percent-encoded
// ("+" as %2B, which every web server and mirror reads back as "+").
QString downloadUrlFor(const QString& publicUrl, const QString& releasePath);

// The reference update service over one root folder (see README.md). It re-reads the manifest on
// every check, so a publish while it serves is seen at once, and serves the package files under
// /packages/. Every request is answered (never a crash) and logged as one line.
class UpdateServer : public QAbstractHttpServer {
 public:
  explicit UpdateServer(QString root, QObject* parent = nullptr);

  // The base of every downloadUrl. Empty (the default): http://<listen address>:<port>, which
  // listenOn() allows only for a concrete address: no part of a request (its Host header least of
  // all) ever goes into a downloadUrl. Throws UsageFailure unless http(s).
  void setPublicUrl(const QString& url);
  // Peers whose X-Forwarded-For names the client recorded with a startup report. None by default:
  // anyone can send that header.
  void setTrustedProxies(QList<TrustedProxy> proxies) { _trustedProxies = std::move(proxies); }
  // How many startup reports one source address (as clientAddress() names it) may send; see
  // ReportLimit for the default. Past it a report is answered 429 with Retry-After.
  void setReportLimit(ReportLimit limit) { _reportLimiter.setLimit(limit); }
  // The clock the report limit runs on; the system clock by default.
  void setClock(const launcher::Clock& clock) { _clock = &clock; }
  // Turns on the operator dashboard under /admin (every /admin path is 404 without it).
  void setAdmin(AdminOptions options);
  // Where the request lines go; by default standard output, flushed per line.
  void setRequestLog(std::function<void(const QString&)> sink) { _log = std::move(sink); }
  // Where startup reports go. None given: a queue over ReportStore::defaultLocation(root), made at
  // the first report, whose lines go to the request log.
  void setReportQueue(std::unique_ptr<ReportQueue> queue) { _reports = std::move(queue); }
  ReportQueue& reportQueue();
  // Weighs the staged releases each stored report names (see HaltWatch); none by default.
  void setHaltWatch(std::unique_ptr<HaltWatch> watch) { _haltWatch = std::move(watch); }

  // Starts listening (port 0: any free port) and returns the port. Throws UsageFailure for every
  // address (0.0.0.0, ::) without a public URL, launcher::Failure with the socket's reason when it
  // cannot listen.
  quint16 listenOn(const QHostAddress& address, quint16 port);
  quint16 port() const { return _port; }
  // http://<listen address>:<port>
  QString localUrl() const;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  int _route(const QHttpServerRequest& request, QTcpSocket* socket);
  int _check(const QHttpServerRequest& request, QTcpSocket* socket, bool launcherCheck);
  int _serveFile(const QHttpServerRequest& request, QTcpSocket* socket, const QString& path);
  // The signed endpoint list written by "update-server endpoints".
  int _serveEndpoints(const QHttpServerRequest& request, QTcpSocket* socket);
  // The dashboard's answer; a refused token's only after a delay, without holding up other requests.
  int _answerAdmin(const QHttpServerRequest& request, QTcpSocket* socket);
  // Hands the launcher's startup report to the report queue; 503 when the queue is full.
  int _storeReport(const QHttpServerRequest& request, QTcpSocket* socket);
  // The base of the downloadUrls: the public URL, or http://<listen address>:<port>.
  QString _downloadBase() const;
  // The whole answer to a request the connection's guard refused before Qt read it; logs it.
  QByteArray _refusalAnswer(const GuardRefusal& refusal);
  static QByteArray _errorBody(int status, const QString& message);
  // A whole answer with a JSON body; returns the status.
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  static int _writeJson(const QHttpServerRequest& request, QTcpSocket* socket, int status,
                        const QByteArray& body, const Headers& headers = {});
  static int _writeError(const QHttpServerRequest& request, QTcpSocket* socket, int status,
                         const QString& message, const Headers& headers = {});

  QString _root;
  QString _publicUrl;
  QHostAddress _address;
  quint16 _port = 0;
  std::function<void(const QString&)> _log;
  QList<TrustedProxy> _trustedProxies;
  ReportLimiter _reportLimiter;
  const launcher::Clock* _clock = &launcher::SystemClock::instance();
  std::unique_ptr<AdminConsole> _admin;
  std::unique_ptr<HaltWatch> _haltWatch;
  // Last: it may still log through _log while it stops.
  std::unique_ptr<ReportQueue> _reports;
};

}  // namespace updateserver
