#include "app/platform/http/qt_http_transport.h"

#include <QElapsedTimer>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>

#include "app/platform/http/http_exception.h"
#include "app/platform/http/user_agent.h"
#include "app/platform/wakeup.h"

namespace launcher {
namespace {

using std::chrono::milliseconds;

// Small enough that a slow disk throttles the socket instead of piling the body up in memory:
// Qt's network thread holds several times this much. Over a 1 GiB update on loopback the
// launcher's private memory peaked near 10.5 MB at 512 KiB, 8.5 MB at 96 KiB and 7.6 MB at
// 64 KiB. Below 128 KiB Qt's thread reads the socket in smaller pieces and the download takes
// longer, about 0.8 s for the gibibyte at 64 KiB against 0.53 s: both far beyond a shop's line.
constexpr qint64 kStreamBufferBytes = 64 * 1024;

// How much of a body Qt may hold for us. Unlimited only where the caller set no cap: with one,
// a huge answer must wait in the socket until the cap check has seen it.
qint64 readBufferFor(const HttpRequest& request) {
  if (request.responseType == ResponseType::stream || request.maxBodyBytes.value_or(0) > 0)
    return kStreamBufferBytes;
  return 0;
}

QString durationText(milliseconds limit) {
  if (limit.count() % 1000 == 0) return QStringLiteral("%1 秒").arg(limit.count() / 1000);
  return QStringLiteral("%1 毫秒").arg(limit.count());
}

// Statuses Qt reports as errors are answers for us: the client judges them.
bool isStatusError(QNetworkReply::NetworkError error) {
  return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError) ||
         error == QNetworkReply::ProxyAuthenticationRequiredError;
}

HttpResponseHead headOf(QNetworkReply* reply) {
  HttpResponseHead head;
  head.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  head.reasonPhrase = QString::fromLatin1(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
  head.headers = reply->rawHeaderPairs();
  return head;
}

QString describeSslErrors(const QList<QSslError>& errors) {
  QStringList texts;
  for (const QSslError& error : errors) texts.append(error.errorString());
  texts.removeDuplicates();
  return texts.join(QStringLiteral("; "));
}

// Every transport of a thread shares one manager: one network thread instead of one each, and a
// connection the check opened carries the download and the report after it (on a shop's line a
// TLS handshake saved is a tenth of a second or more).
std::shared_ptr<QNetworkAccessManager> sharedManager() {
  static thread_local std::weak_ptr<QNetworkAccessManager> current;
  if (std::shared_ptr<QNetworkAccessManager> manager = current.lock()) return manager;
  // Shop networks often sit behind a proxy; take it from the system like a browser does.
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  auto manager = std::make_shared<QNetworkAccessManager>();
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  current = manager;
  return manager;
}

// Everything one reply needs while it is awaited: the wake-ups, the idle clock and what the
// reply told us about its progress. Owns the reply.
class ReplyWatch {
 public:
  ReplyWatch(const HttpRequest& request, QUrl url)
      : _request(request), _url(std::move(url)), _hasBody(request.body && !request.body->isEmpty()) {
    _sinceStart.start();
    _idle.start();
    if (_request.cancelToken) {
      QObject::connect(_request.cancelToken->signal(), &CancelSignal::cancelled, &_wakeup, &Wakeup::poke);
    }
  }

  ~ReplyWatch() {
    if (!_reply) return;
    QObject::disconnect(_reply, nullptr, &_wakeup, nullptr);
    if (!_reply->isFinished()) _reply->abort();
    _reply->deleteLater();
  }

  void attach(QNetworkReply* reply) {
    _reply = reply;
    const auto activity = [this] {
      _idle.restart();
      _wakeup.poke();
    };
    QObject::connect(reply, &QNetworkReply::requestSent, &_wakeup, [this, activity] {
      _sent = true;
      activity();
    });
    // Qt reports the request sent once it is handed to the socket; only the upload progress
    // tells whether the peer is still taking the body.
    QObject::connect(reply, &QNetworkReply::uploadProgress, &_wakeup, [this, activity](qint64 sent, qint64 total) {
      if (sent > 0) _uploading = true;
      if (total > 0 && sent >= total) _uploaded = true;
      activity();
    });
    const auto answering = [this, activity] {
      _uploaded = true;
      activity();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &_wakeup, answering);
    QObject::connect(reply, &QNetworkReply::readyRead, &_wakeup, answering);
    QObject::connect(reply, &QNetworkReply::finished, &_wakeup, &Wakeup::poke);
    QObject::connect(reply, &QNetworkReply::sslErrors, &_wakeup,
                     [this](const QList<QSslError>& errors) { _sslErrors += errors; });
  }

  QNetworkReply* reply() const { return _reply; }
  bool headArrived() const {
    return _reply && _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  }
  bool cancelled() const { return _request.cancelToken && _request.cancelToken->isCancelled(); }

  HttpException failure(HttpErrorKind kind, const QString& message, std::shared_ptr<const Failure> cause = {}) const {
    return HttpException(kind, _url, message, std::move(cause),
                         headArrived() ? std::optional(headOf(_reply)) : std::nullopt);
  }

  HttpException cancelFailure() const { return failure(HttpErrorKind::cancel, QStringLiteral("请求已取消")); }

  // The failure a finished reply ended with.
  HttpException finishedFailure() const {
    const QString text = _reply ? _reply->errorString() : QStringLiteral("请求已中止");
    switch (_reply ? _reply->error() : QNetworkReply::OperationCanceledError) {
      case QNetworkReply::SslHandshakeFailedError:
        if (!_sslErrors.isEmpty()) {
          const QString reasons = describeSslErrors(_sslErrors);
          return failure(HttpErrorKind::badCertificate, reasons, std::make_shared<TlsFailure>(reasons));
        }
        return failure(HttpErrorKind::unknown, text, std::make_shared<TlsFailure>(text));
      case QNetworkReply::ConnectionRefusedError:
      case QNetworkReply::HostNotFoundError:
      case QNetworkReply::TemporaryNetworkFailureError:
      case QNetworkReply::NetworkSessionFailedError:
      case QNetworkReply::UnknownNetworkError:
      case QNetworkReply::ProxyConnectionRefusedError:
      case QNetworkReply::ProxyNotFoundError:
      case QNetworkReply::UnknownProxyError:
        return failure(HttpErrorKind::connectionError, text, std::make_shared<SocketFailure>(text));
      case QNetworkReply::RemoteHostClosedError:
      case QNetworkReply::ProxyConnectionClosedError:
      case QNetworkReply::ProtocolFailure:
      case QNetworkReply::ProtocolInvalidOperationError:
        return failure(HttpErrorKind::connectionError, text, std::make_shared<HttpProtocolFailure>(text));
      case QNetworkReply::TimeoutError:
      case QNetworkReply::ProxyTimeoutError:
        return failure(_sent ? HttpErrorKind::receiveTimeout : HttpErrorKind::connectionTimeout, text);
      case QNetworkReply::OperationCanceledError:
        if (cancelled()) return cancelFailure();
        return failure(HttpErrorKind::unknown, text);
      default:
        return failure(HttpErrorKind::unknown, text);
    }
  }

  // Whether a finished reply ended in a network failure (an error status is not one).
  bool finishedBadly() const { return _reply->error() != QNetworkReply::NoError && !isStatusError(_reply->error()); }

  bool pastDeadline() const { return _request.deadline.hasExpired(); }

  HttpException deadlineFailure() const {
    const milliseconds total = _request.totalTimeout.value_or(milliseconds(0));
    return failure(_phase().kind, QStringLiteral("服务器在 %1内没有答完").arg(durationText(total)));
  }

  // Waits for anything to happen on the reply or the cancel token. Throws the time-out of the
  // current phase, or the whole request's, when it has run out.
  QCoro::Task<> waitForActivity() {
    if (pastDeadline()) throw deadlineFailure();
    const Phase phase = _phase();
    std::optional<qint64> left;
    if (phase.limit && phase.limit->count() > 0) {
      left = phase.limit->count() - phase.waited;
      if (*left <= 0) {
        const QString what = phase.kind == HttpErrorKind::connectionTimeout ? QStringLiteral("连接")
                             : phase.kind == HttpErrorKind::sendTimeout
                                 ? QStringLiteral("发送请求")
                                 : QStringLiteral("等待数据");
        throw failure(phase.kind,
                      QStringLiteral("%1超过 %2 毫秒未完成").arg(what).arg(phase.limit->count()));
      }
    }
    if (!_request.deadline.isForever()) {
      // One more millisecond so that the wake-up finds the deadline passed, not just reached.
      const qint64 toDeadline = _request.deadline.remainingTime() + 1;
      left = left ? std::min(*left, toDeadline) : toDeadline;
    }
    if (!left) {
      co_await _wakeup.wait();
      co_return;
    }
    co_await _wakeup.wait(milliseconds(*left));
  }

 private:
  struct Phase {
    HttpErrorKind kind;
    std::optional<milliseconds> limit;
    qint64 waited;
  };

  Phase _phase() const {
    if (!_sent && !_uploading) {
      // Connecting runs from the start until the request is out, whatever happened meanwhile.
      return {HttpErrorKind::connectionTimeout, _request.connectTimeout, _sinceStart.elapsed()};
    }
    if (_hasBody && !_uploaded)
      return {HttpErrorKind::sendTimeout, _request.sendTimeout, _idle.elapsed()};
    return {HttpErrorKind::receiveTimeout, _request.receiveTimeout, _idle.elapsed()};
  }

  HttpRequest _request;
  QUrl _url;
  // Declared before the reply pointer: the reply's last signals may still reach it.
  Wakeup _wakeup;
  QPointer<QNetworkReply> _reply;
  QElapsedTimer _sinceStart;
  QElapsedTimer _idle;
  bool _sent = false;
  bool _uploading = false;
  bool _uploaded = false;
  bool _hasBody = false;
  QList<QSslError> _sslErrors;
};

class ReplyBody : public HttpBodyStream {
 public:
  explicit ReplyBody(std::unique_ptr<ReplyWatch> watch) : _watch(std::move(watch)) {}

  QCoro::Task<std::optional<QByteArray>> read(qint64 maxBytes) override {
    while (_watch) {
      if (_watch->cancelled()) {
        const HttpException failure = _watch->cancelFailure();
        abort();
        throw failure;
      }
      // Checked before the buffered bytes too: a peer that never stops sending keeps some there.
      if (_watch->pastDeadline()) {
        const HttpException failure = _watch->deadlineFailure();
        abort();
        throw failure;
      }
      QNetworkReply* reply = _watch->reply();
      if (!reply) throw _watch->finishedFailure();
      if (reply->bytesAvailable() > 0) co_return reply->read(std::min(maxBytes, reply->bytesAvailable()));
      if (reply->isFinished()) {
        if (_watch->finishedBadly()) throw _watch->finishedFailure();
        _watch.reset();
        break;
      }
      co_await _watch->waitForActivity();
    }
    co_return std::nullopt;
  }

  void abort() override { _watch.reset(); }

 private:
  std::unique_ptr<ReplyWatch> _watch;
};

}  // namespace

QtHttpTransport::QtHttpTransport() : _manager(sharedManager()) {}

QtHttpTransport::~QtHttpTransport() = default;

void QtHttpTransport::pin(const QString& host, int port, const QString& address, int targetPort) {
  _pins.insert(host.toLower() + QLatin1Char(':') + QString::number(port), Pin{address, targetPort});
}

const QtHttpTransport::Pin* QtHttpTransport::_pinFor(const QUrl& url) const {
  const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
  const auto pinned = _pins.constFind(url.host().toLower() + QLatin1Char(':') + QString::number(url.port(defaultPort)));
  return pinned == _pins.constEnd() ? nullptr : &*pinned;
}

void QtHttpTransport::preconnect(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const bool encrypted = scheme == QLatin1String("https");
  if (!url.isValid() || url.host().isEmpty() || (!encrypted && scheme != QLatin1String("http"))) return;
  QString host = url.host();
  quint16 port = static_cast<quint16>(url.port(encrypted ? 443 : 80));
  QString peerName;
  if (const Pin* pinned = _pinFor(url)) {
    host = pinned->address;
    port = static_cast<quint16>(pinned->port);
    peerName = url.host();
  }
  if (!encrypted) {
    _manager->connectToHost(host, port);
    return;
  }
#if QT_CONFIG(ssl)
  // As a request would offer them; a connection made without HTTP/2 would stay without it.
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
  _manager->connectToHostEncrypted(host, port, configuration, peerName);
#endif
}

QCoro::Task<HttpExchange> QtHttpTransport::fetch(const HttpRequest& request) {
  const QUrl url = request.uri();
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    throw HttpException(HttpErrorKind::unknown, url, QStringLiteral("无效的请求地址: ") + url.toString());
  }
  if (request.cancelToken && request.cancelToken->isCancelled()) {
    throw HttpException(HttpErrorKind::cancel, url, QStringLiteral("请求已取消"));
  }

  QUrl target = url;
  QNetworkRequest networkRequest;
  if (const Pin* pinned = _pinFor(url)) {
    target.setHost(pinned->address);
    target.setPort(pinned->port);
    networkRequest.setRawHeader("Host", url.authority(QUrl::FullyEncoded).toLatin1());
    // Only a certificate has a name to check; on plain HTTP it would also keep the request
    // off a connection opened ahead.
    if (url.scheme().toLower() == QLatin1String("https")) networkRequest.setPeerVerifyName(url.host());
  }
  networkRequest.setUrl(target);
  networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // The send time-out watches upload progress; Qt would otherwise thin it out to one per 100 ms.
  networkRequest.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
  if (!userAgent().isEmpty()) networkRequest.setRawHeader("User-Agent", userAgent());
  for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);

  auto watch = std::make_unique<ReplyWatch>(request, url);
  // Spent on earlier attempts or redirects: nothing is sent.
  if (watch->pastDeadline()) throw watch->deadlineFailure();
  QNetworkReply* reply = request.body ? _manager->sendCustomRequest(networkRequest, request.method, *request.body)
                                      : _manager->sendCustomRequest(networkRequest, request.method);
  reply->setReadBufferSize(readBufferFor(request));
  watch->attach(reply);

  while (!watch->headArrived()) {
    if (watch->cancelled()) throw watch->cancelFailure();
    if (reply->isFinished()) throw watch->finishedFailure();
    co_await watch->waitForActivity();
  }
  HttpExchange exchange{headOf(reply), std::make_unique<ReplyBody>(std::move(watch))};
  co_return exchange;
}

}  // namespace launcher
