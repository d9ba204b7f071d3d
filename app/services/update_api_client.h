#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include "app/models/version_info.h"
#include "app/platform/http/http_client.h"
#include "app/services/package_signature.h"

namespace launcher {

// Asks the update service whether a newer package exists, walking the known API base URLs
// from the live one on while they are unreachable.
class UpdateApiClient {
 public:
  UpdateApiClient(HttpClient& client, PackageSignature signature)
      : _client(client), _signature(std::move(signature)) {}

  QCoro::Task<UpdateCheckResponse> checkUpdate(QString currentVersion);
  QCoro::Task<UpdateCheckResponse> checkLauncherUpdate();
  // Connects to the server the next check will ask first, while the screen is still being built.
  void preconnect();

  // Sent with both checks as "deviceHash" once set, so the service can stage a release to a share
  // of devices and keep each device in or out of it at every start.
  void setDeviceHash(QString hash) { _deviceHash = std::move(hash); }
  // The first 16 hexadecimal digits of the SHA-256 of the device identifier: enough to spread
  // devices evenly, and not the identifier itself.
  static QString deviceHashOf(const QString& deviceId);

  // The live base URL first when it is a candidate, then the other candidates in order.
  static QStringList _attemptOrder(const QStringList& candidates, const QString& live);
  // Whether a failure on one base URL lets the walk go on to the next.
  static bool _isHostFailure(const std::exception_ptr& error);

 private:
  // target: the application the answer must be about ("pellamy" or "launcher"); current: the
  // version an offer must be above.
  QCoro::Task<UpdateCheckResponse> _send(QString path, QList<QPair<QString, QString>> query, QString target,
                                         QString current);
  UpdateCheckResponse _read(const HttpResponse& response, const QString& target, const QString& current) const;

  HttpClient& _client;
  PackageSignature _signature;
  QString _deviceHash;
};

}  // namespace launcher
