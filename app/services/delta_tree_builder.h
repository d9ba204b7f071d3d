#pragma once

#include <QString>
#include <atomic>
#include <functional>

#include "app/models/delta_manifest.h"
#include "app/models/file_index.h"

namespace launcher {

// What the signed offer says a delta must make.
struct DeltaExpectation {
  QString targetApp;
  QString baseVersion;
  QString version;
  QString fileIndexSha256;
};

// A delta package read and checked against its offer: the manifest matches the release and the
// base, the index is the signed one, and every file of the index has exactly one step.
struct DeltaPlan {
  DeltaManifest manifest;
  FileIndex index;
};

// Blocking (a worker's job). Throws Failure saying why the delta does not fit its offer.
DeltaPlan readDeltaPlan(const QString& deltaPath, const DeltaExpectation& expected);

// Blocking. Builds the new release's whole tree in `staging` (emptied first) out of the installed
// folder and the delta, every file checked against the index as it is written; an installed file
// the delta reads that is not what the base release shipped stops it. `onFile(done, total)` is
// called from the building threads, in no order of files; `stop` set ends it early. Throws Failure
// saying which file and why; the staging folder is then left for the caller to remove.
void buildDeltaTree(const QString& deltaPath, const DeltaPlan& plan, const QString& installed, const QString& staging,
                    const std::function<void(int, int)>& onFile, const std::atomic<bool>& stop);

}  // namespace launcher
