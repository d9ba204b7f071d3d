// Releases of the stand-in client published to the reference update service as an operator
// would: a real package, built here, with whatever the test needs in it.
#pragma once

#include <QDir>
#include <QMap>
#include <QString>
#include <optional>

#include "app/platform/zip_writer.h"
#include "tests/support/test_files.h"
#include "tools/update-server/release_store.h"

namespace testsupport {

struct AppRelease {
  QString buildNumber = {};
  bool force = false;
  std::optional<QString> minimum = std::nullopt;
  // Incompressible bytes in Data/assets.bin, for a package of some size.
  qint64 padding = 0;
  std::optional<QString> signingKey = std::nullopt;
  // More files at the package's root (a demo-app.json that makes the version misbehave).
  QMap<QString, QByteArray> extraFiles = {};
};

// Packs appBinary as "pellamy.exe" with a version.txt naming the version, in buildFolder, and
// publishes it under releases.
inline void publishAppRelease(const QString& releases, const QString& buildFolder, const QString& appBinary,
                              const QString& version, const AppRelease& release = {}) {
  const QString package = buildFolder + "/pellamy-" + version + ".zip";
  QDir().mkpath(buildFolder);
  {
    launcher::ZipWriter writer(package);
    writer.addFile(QStringLiteral("pellamy.exe"), appBinary);
    writer.addBytes(QStringLiteral("version.txt"), version.toUtf8());
    if (release.padding > 0) writer.addBytes(QStringLiteral("Data/assets.bin"), randomBytes(release.padding, 7));
    for (auto it = release.extraFiles.begin(); it != release.extraFiles.end(); ++it) writer.addBytes(it.key(), it.value());
    writer.close();
  }
  updateserver::PublishOptions options;
  options.root = releases;
  options.targetApp = updateserver::kTargetPellamy;
  options.version = version;
  options.buildNumber = release.buildNumber;
  options.packagePath = package;
  options.forceUpdate = release.force;
  options.minSupportedVersion = release.minimum;
  options.releaseNotes = QStringLiteral("修复若干问题");
  options.keyFile = release.signingKey;
  updateserver::publish(options);
}

}  // namespace testsupport
