#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "app/platform/zip_writer.h"
#include "tests/support/test_files.h"

namespace testsupport {

// A package of the managed application as the update service hands it out: the stand-in
// "pellamy.exe" at the root, and a note naming the version so a test can tell installs apart.
inline QString writeAppPackage(const QString& path, const QString& appBinary,
                               const QString& version) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  launcher::ZipWriter writer(path);
  writer.addFile(QStringLiteral("pellamy.exe"), appBinary);
  writer.addBytes(QStringLiteral("version.txt"), version.toUtf8());
  writer.close();
  return path;
}

}  // namespace testsupport
