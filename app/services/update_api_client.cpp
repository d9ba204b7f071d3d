/*
 * Turns a version check into an offer the caller can act on. Both checks build their query and go
 * through _send, which asks one base URL at a time and passes the first response to _read. There
 * an offer that is not newer becomes "no update", and one that fails its signature check is raised
 * as an error. Only failures that _isHostFailure blames on the host move the walk to the next
 * base.
 */
#include "app/services/update_api_client.h"

#include <QCryptographicHash>

#include "app/config/app_config.h"
#include "app/services/version_cache_service.h"
#include "app/utils/launcher_log.h"
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/download_mirrors.h"

namespace launcher {

// Runs inside _send's try block, so what it throws also passes through _isHostFailure; a failure
// that is not an HttpException ends the walk there, and no other base is asked.
UpdateCheckResponse UpdateApiClient::_read(const HttpResponse& response, const QString& target,
                                           const QString& current) const {
  if (!response.json || !response.json->is_object()) {
    throw FormatFailure(QStringLiteral("服务器返回的不是 JSON 对象: ") + QString::fromUtf8(response.bytes.left(200)));
  }
  UpdateCheckResponse answer = UpdateCheckResponse::fromJson(*response.json);
  // The dereferences of versionInfo below rely on this test having passed.
  if (!answer.offersUpdate()) return answer;
  // A release the publisher once signed stays signed: replayed, it would take a shop back to an
  // old version and delete the newer one. Going back is the rollback's job, never an offer's.
  const QString offered = answer.versionInfo->versionKey();
  // Equal counts as not newer: 1.4.0 offered to 1.4.0 compares as 0 and is dropped. The flag and
  // the version info are cleared together so they cannot contradict each other.
  if (VersionCacheService::_compareVersions(offered, current) <= 0) {
    Log::w(QStringLiteral("服务器提供的 %1 %2 不比当前的 %3 新，按没有更新处理").arg(target, offered, current));
    answer.hasUpdate = false;
    answer.versionInfo.reset();
    return answer;
  }
  // Before anything is downloaded: an offer that fails here is never fetched.
  try {
    // A refused offer reaches the caller as an error, not as "no update".
    _signature.check(*answer.versionInfo, target, current);
  } catch (const Failure& e) {
    Log::e(e.message());
    throw;
  }
  // A delta is a shortcut: one that cannot be trusted is dropped and the whole package fetched.
  if (const std::optional<QString> refusal = _signature.deltaRefusal(*answer.versionInfo)) {
    Log::w(QStringLiteral("不用增量包（%1），改为下载完整安装包").arg(*refusal));
    answer.versionInfo->delta.reset();
  }
  return answer;
}

// Not a coroutine itself: it hands its strings by value to _send, whose frame keeps them alive
// while the request is pending. The version serves twice, in the query and as the floor for the
// offer.
QCoro::Task<UpdateCheckResponse> UpdateApiClient::checkUpdate(QString currentVersion) {
  QList<QPair<QString, QString>> query;
  query.append({QStringLiteral("targetApp"), QString::fromLatin1(AppConfig::kTargetId)});
  query.append({QStringLiteral("currentVersion"), currentVersion});
  query.append({QStringLiteral("platform"), QStringLiteral("windows")});
  if (!_deviceHash.isEmpty()) query.append({QStringLiteral("deviceHash"), _deviceHash});
  return _send(QStringLiteral("/api/launcher/checkUpdate"), std::move(query), QString::fromLatin1(AppConfig::kTargetId),
               std::move(currentVersion));
}

QCoro::Task<UpdateCheckResponse> UpdateApiClient::checkLauncherUpdate() {
  QList<QPair<QString, QString>> query;
  query.append({QStringLiteral("currentVersion"), QString::fromLatin1(AppConfig::kLauncherVersion)});
  query.append({QStringLiteral("platform"), QStringLiteral("windows")});
  if (!_deviceHash.isEmpty()) query.append({QStringLiteral("deviceHash"), _deviceHash});
  return _send(QStringLiteral("/api/launcher/checkLauncherUpdate"), std::move(query), QStringLiteral("launcher"),
               QString::fromLatin1(AppConfig::kLauncherVersion));
}

// With candidates A, B, C and live B the order is B, A, C; a live URL that is no candidate is left
// out, giving A, B, C.
QStringList UpdateApiClient::_attemptOrder(const QStringList& candidates, const QString& live) {
  QStringList order;
  if (candidates.contains(live)) order.append(live);
  for (const QString& candidate : candidates) {
    if (candidate != live) order.append(candidate);
  }
  return order;
}

// The error must not be null, since it is rethrown to find its type. Anything but an HttpException
// gives false.
bool UpdateApiClient::_isHostFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpException& e) {
    switch (e.kind()) {
      case HttpErrorKind::connectionTimeout:
      case HttpErrorKind::sendTimeout:
      case HttpErrorKind::receiveTimeout:
      case HttpErrorKind::badCertificate:
      case HttpErrorKind::connectionError:
      case HttpErrorKind::unknown:
        return true;
      case HttpErrorKind::badResponse: {
        // A host that answers too much is broken or hostile; another may answer properly.
        if (e.causeIs<OversizedBodyFailure>()) return true;
        const int status = e.response() ? e.response()->statusCode : 0;
        // 503 and 404 try the next base; 400 or 403 would not, nor does a missing response, which
        // counts as status 0.
        return status >= 500 || status == 404;
      }
      case HttpErrorKind::cancel:
        return false;
    }
  } catch (...) {
  }
  return false;
}

// Changing the length or the input gives each device a new value, and so may move it in or out of
// a staged release.
QString UpdateApiClient::deviceHashOf(const QString& deviceId) {
  return QString::fromLatin1(QCryptographicHash::hash(deviceId.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

void UpdateApiClient::preconnect() {
  const QStringList order = _attemptOrder(AppConfig::apiCandidateUrls(), AppConfig::liveBaseUrl());
  if (!order.isEmpty()) _client.transport().preconnect(QUrl(order.first()));
}

QCoro::Task<UpdateCheckResponse> UpdateApiClient::_send(QString path, QList<QPair<QString, QString>> query,
                                                        QString target, QString current) {
  const QStringList order = _attemptOrder(AppConfig::apiCandidateUrls(), AppConfig::liveBaseUrl());
  if (order.isEmpty()) throw Failure(QStringLiteral("没有可用的服务器地址"));

  for (qsizetype index = 0; index < order.size(); ++index) {
    // The reference stays valid across the co_await because order lives in the coroutine frame.
    const QString& base = order[index];
    std::exception_ptr error;
    try {
      const HttpResponse response = co_await _client.get(base + path, query);
      if (index > 0) Log::w(QStringLiteral("主地址不可用，已改用备用地址 ") + base);
      // Marked before the answer is judged, so a base that responded counts as alive even when
      // _read refuses its content.
      vantrel::ApiEndpoints::markAlive(base);
      vantrel::DownloadMirrors::markAlive(base);
      co_return _read(response, target, current);
    } catch (...) {
      error = std::current_exception();
    }
    // The last base's failure is raised as it is, so the caller sees a real cause.
    if (index + 1 == order.size() || !_isHostFailure(error)) std::rethrow_exception(error);
    Log::w(base + QStringLiteral(" 不可用，换下一个备用地址：") + describeException(error));
  }
  throw Failure(QStringLiteral("没有可用的服务器地址"));
}

}  // namespace launcher
