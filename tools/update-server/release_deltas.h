#pragma once

#include <QDir>
#include <QList>

#include "tools/update-server/release_store.h"

namespace updateserver {

// Writes the release's file index beside its package and, for the newest `options.deltaBases`
// earlier releases of the target that have one too, a delta from each, signed with the options'
// key. A delta over kLargestDeltaShare of the package is left out, and so is every delta when the
// package cannot be indexed: publishing never fails for a delta. Fills release.fileIndexSha256
// and release.deltas.
void addIndexAndDeltas(const QDir& root, Release& release, const QList<Release>& earlier, const PublishOptions& options);

// The release's index file, relative to the root.
QString fileIndexPathOf(const Release& release);

}  // namespace updateserver
