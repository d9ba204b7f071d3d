#pragma once

#include <QCoro/QCoroTask>

#include "app/services/update_api_client.h"

namespace launcher {

// The update pipeline's one entry for the state holder and the launcher self-update.
class UpdateService {
 public:
  explicit UpdateService(UpdateApiClient& apiClient) : _apiClient(apiClient) {}

  QCoro::Task<UpdateCheckResponse> checkUpdate(QString currentVersion) {
    return _apiClient.checkUpdate(std::move(currentVersion));
  }
  QCoro::Task<UpdateCheckResponse> checkLauncherUpdate() { return _apiClient.checkLauncherUpdate(); }

 private:
  UpdateApiClient& _apiClient;
};

}  // namespace launcher
