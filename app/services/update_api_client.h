#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include "app/models/version_info.h"
#include "app/platform/http/http_client.h"

namespace launcher {

// Asks the update service whether a newer package exists, walking the known API base URLs
// from the live one on while they are unreachable.
class UpdateApiClient {
 public:
  explicit UpdateApiClient(HttpClient& client) : _client(client) {}

  QCoro::Task<UpdateCheckResponse> checkUpdate(QString currentVersion);
  QCoro::Task<UpdateCheckResponse> checkLauncherUpdate();
  // Connects to the server the next check will ask first, while the screen is still being built.
  void preconnect();

  // The live base URL first when it is a candidate, then the other candidates in order.
  static QStringList _attemptOrder(const QStringList& candidates, const QString& live);
  // Whether a failure on one base URL lets the walk go on to the next.
  static bool _isHostFailure(const std::exception_ptr& error);

 private:
  // target: the application the answer must be about ("pellamy" or "launcher").
  QCoro::Task<UpdateCheckResponse> _send(QString path, QList<QPair<QString, QString>> query, QString target);

  HttpClient& _client;
};

}  // namespace launcher
