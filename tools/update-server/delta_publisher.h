#pragma once

#include <QString>

#include "app/models/delta_manifest.h"
#include "app/models/file_index.h"

namespace updateserver {

// One release's package, with the index publish made of it.
struct IndexedPackage {
  QString packagePath;
  launcher::FileIndex index;
  // Version key.
  QString version;
};

struct DeltaPackage {
  qint64 size = 0;
  // Lower-case hexadecimal SHA-256 of the delta file.
  QString sha256;
  launcher::DeltaManifest manifest;
  int same = 0;
  int patched = 0;
  int whole = 0;
};

// Writes at `deltaPath` the delta that turns an installed `base` into `target`: unchanged files
// (also renamed ones) named only, changed files as zstd patches against the old file, new files
// compressed whole, removed files listed. Files under Data and Tokens always travel whole: the
// installed copies are the shop's. `targetIndexJson` is the target's index exactly as published.
// Throws launcher::Failure when a package cannot be read or the delta cannot be written.
DeltaPackage makeDelta(const QString& targetApp, const IndexedPackage& base, const IndexedPackage& target,
                       const QByteArray& targetIndexJson, const QString& deltaPath);

}  // namespace updateserver
