/*
 * Answers questions about the managed application from the file system, the preference store and
 * the process table. Questions that fail give false or nothing, while a version that cannot be
 * saved raises Failure, so a caller never takes it for recorded.
 */
#include "app/services/launcher_service.h"

#include <QFileInfo>

#include "app/config/app_config.h"
#include "app/config/preference_keys.h"
#include "app/platform/failure.h"

namespace launcher {

LauncherService::LauncherService(SystemTools& tools, PreferenceStore& preferences,
                                 engine::BinaryMessenger* messenger, Timings timings, const Clock& clock)
    : _tools(tools), _preferences(preferences), _timings(timings), _clock(clock) {
  // Has to come before _setupMessageHandler, which does nothing without a channel.
  if (messenger) _channel = std::make_unique<engine::MethodChannel>(*messenger, kMonitorChannel);
  _setupMessageHandler();
}

QCoro::Task<bool> LauncherService::checkAppExists() {
  try {
    // A folder of that name is not an installation.
    co_return QFileInfo(AppConfig::appExecutable()).isFile();
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<std::optional<QString>> LauncherService::getInstalledVersion() {
  try {
    co_return _preferences.getString(preference_keys::kInstalledVersion.text());
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<> LauncherService::setInstalledVersion(QString version) {
  if (!_preferences.setString(preference_keys::kInstalledVersion.text(), version)) {
    throw Failure(QStringLiteral("无法保存已安装版本: ") + _preferences.filePath());
  }
  co_return;
}

std::optional<QString> LauncherService::withheldVersion() const {
  try {
    return _preferences.getString(preference_keys::kWithheldVersion.text());
  } catch (...) {
    return std::nullopt;
  }
}

void LauncherService::withholdVersion(const QString& version) {
  // Kept under its own key, so withholding a version leaves the installed one as recorded.
  if (!_preferences.setString(preference_keys::kWithheldVersion.text(), version)) {
    throw Failure(QStringLiteral("无法保存撤下的版本: ") + _preferences.filePath());
  }
}

QCoro::Task<bool> LauncherService::isAppRunning() {
  try {
    // Awaited inside the try; returning the task itself would let its failure escape the handler.
    co_return co_await _tools.isProcessRunning(QString::fromLatin1(kImageName));
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> LauncherService::killApp() {
  try {
    // A failure is swallowed, so completion does not prove the processes are gone; isAppRunning
    // has to be asked for that.
    co_await _tools.killProcesses(QString::fromLatin1(kImageName));
  } catch (...) {
  }
}

bool LauncherService::_isMatchingAppName(const std::string* value) {
  // Compared exactly, letter case included: "Pellamy" does not match.
  return value != nullptr && (*value == "pellamy" || *value == "Tarvo");
}

}  // namespace launcher
