#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "build_settings.h"

namespace testsupport {
class ProcessState;
}  // namespace testsupport

namespace launcher {

// Where the launcher and the managed application live, and which update-service base URLs
// to use. Overrides are read once at start; everything else is computed on each access from
// the environment, so nothing goes stale.
class AppConfig {
 public:
  static constexpr auto& kLauncherVersion = buildsettings::kLauncherVersion;
  static constexpr char kTargetId[] = "pellamy";
  static constexpr char kLauncherFolderName[] = "TarvoLauncher";
  static constexpr char kAppFolderName[] = "pellamy";
  static constexpr char kAppExecutableName[] = "pellamy.exe";
  static constexpr char kOverrideFileName[] = "config.json";

  static QString builtInPrimaryApiBaseUrl();
  static QString builtInFallbackApiBaseUrl();

  // Reads "--api=" and the override file (writing its template when missing), then configures
  // the endpoint set. Never fails.
  static void loadRuntimeOverrides(const QStringList& arguments);

  static const std::optional<QString>& runtimeApiBaseUrl() { return _runtimeApiBaseUrl; }
  static QStringList apiCandidateUrls();
  static QStringList apiFallbackUrls();
  static QString liveBaseUrl();
  static QString configuredBaseUrl();
  // "Pellamy-Launcher/<version> (<system> <system version>; <processor>)", in printable ASCII:
  // what every request names itself as.
  static QByteArray userAgent();

  // Path accessors; each raises FolderUnavailable when no base folder is known.
  static QString launcherRoot();
  static QString appRoot();
  static QString appExecutable();
  static QString tempDir();
  static QString overrideConfigPath();

  static QString _normalizeUrl(const QString& text);
  static QStringList _splitUrls(const QString& text);
  static QStringList _configuredCandidateUrls();
  static QByteArray _templateText();

 private:
  friend class ::testsupport::ProcessState;
  static void _readOverrideFile(bool apiArgumentGiven);

  static std::optional<QString> _runtimeApiBaseUrl;
  static QStringList _runtimeFallbackUrls;
};

}  // namespace launcher
