/*
 * Indexes a stored package, then builds a delta archive from each chosen earlier release and
 * records those worth offering. addIndexAndDeltas runs in one pass: it writes and hashes the
 * index, picks the bases, then makes, weighs and signs each delta. The package must already be
 * under the root and release.path, fileSize and checksum final, because they are read and signed
 * here. A base that yields no delta produces a note and is skipped, while an index that cannot be
 * written throws.
 */
#include "tools/update-server/release_deltas.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "app/models/file_index.h"
#include "app/models/version_info.h"
#include "app/platform/sha256.h"
#include "app/services/version_cache_service.h"
#include "app/utils/size_format.h"
#include "tools/update-server/delta_publisher.h"
#include "tools/update-server/endpoint_document.h"

namespace updateserver {
namespace {

void note(const PublishOptions& options, const QString& line) {
  if (options.onDeltaNote) options.onDeltaNote(line);
}

// QSaveFile leaves the previous content of path in place until commit succeeds, so a failed write
// never leaves half an index.
void writeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw launcher::Failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  }
}

// A missing hash, an unreadable file and a changed file all give an empty result, so the caller
// needs a single test to skip the base.
std::optional<launcher::FileIndex> readIndex(const QDir& root, const Release& release) {
  QFile file(root.filePath(fileIndexPathOf(release)));
  if (!release.fileIndexSha256 || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // An index changed since it was published would make deltas that no installation can use.
  if (launcher::sha256Hex(bytes) != *release.fileIndexSha256) return std::nullopt;
  try {
    return launcher::FileIndex::fromJson(bytes);
  } catch (const launcher::Failure&) {
    return std::nullopt;
  }
}

// A whole of zero or less gives 0.0% instead of a division by zero; 250 of 1000 gives 25.0%.
QString percentOf(qint64 part, qint64 whole) {
  return QString::number(whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0, 'f', 1) +
         QLatin1Char('%');
}

}  // namespace

QString fileIndexPathOf(const Release& release) {
  return QFileInfo(release.path).path() + QLatin1Char('/') + QString::fromLatin1(kFileIndexName);
}

void addIndexAndDeltas(const QDir& root, Release& release, const QList<Release>& earlier, const PublishOptions& options) {
  // Cleared before the first return, so a package that gets no index cannot keep values from an
  // earlier run.
  release.fileIndexSha256.reset();
  release.deltas.clear();
  if (!release.path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) return;
  const QString packagePath = root.filePath(release.path);
  launcher::FileIndex index;
  try {
    index = launcher::FileIndex::ofPackage(packagePath);
  } catch (const launcher::Failure& e) {
    note(options, QStringLiteral("no file index, so no deltas: %1").arg(e.message()));
    return;
  }
  const QByteArray indexJson = index.toJson();
  writeFile(root.filePath(fileIndexPathOf(release)), indexJson);
  // The hash is taken from the same bytes that were written, because readIndex compares the file
  // with it when a later publish uses this release as a base.
  release.fileIndexSha256 = launcher::sha256Hex(indexJson);
  // Deltas serve shops updating the cashier client; the launcher updates itself whole.
  if (release.targetApp != kTargetPellamy || options.deltaBases <= 0) return;

  QList<Release> bases;
  for (const Release& old : earlier) {
    if (old.targetApp != release.targetApp || old.withdrawnAt || !old.fileIndexSha256) continue;
    // Only strictly lower versions qualify, which also drops an entry of the same version that
    // this publish is about to replace.
    if (launcher::VersionCacheService::_compareVersions(old.versionKey(), release.versionKey()) >= 0) continue;
    bases.append(old);
  }
  // Newest first, so the resize below cuts the oldest: of 1.0, 1.2 and 1.1 with deltaBases 2, the
  // bases are 1.2 and 1.1.
  std::sort(bases.begin(), bases.end(), [](const Release& a, const Release& b) {
    return launcher::VersionCacheService::_compareVersions(a.versionKey(), b.versionKey()) > 0;
  });
  if (bases.size() > options.deltaBases) bases.resize(options.deltaBases);

  const IndexedPackage target{packagePath, index, release.versionKey()};
  for (const Release& base : bases) {
    const std::optional<launcher::FileIndex> baseIndex = readIndex(root, base);
    if (!baseIndex) {
      note(options, QStringLiteral("no delta from %1: its file index is missing or changed").arg(base.versionKey()));
      continue;
    }
    // The base version in the name keeps several deltas to one release apart in its folder.
    const QString relative = QFileInfo(release.path).path() + QStringLiteral("/delta-from-") + base.versionKey() +
                             QStringLiteral(".zip");
    const QString deltaPath = root.filePath(relative);
    DeltaPackage delta;
    try {
      delta = makeDelta(release.targetApp, {root.filePath(base.path), *baseIndex, base.versionKey()}, target, indexJson,
                        deltaPath);
    } catch (const launcher::Failure& e) {
      // Removes whatever was written before the failure; if there is no file, the call merely
      // returns false.
      QFile::remove(deltaPath);
      note(options, QStringLiteral("no delta from %1: %2").arg(base.versionKey(), e.message()));
      continue;
    }
    const QString size = QStringLiteral("%1 (%2 of the package; %3 same, %4 patched, %5 whole, %6 removed)")
                             .arg(launcher::formatMegabytes(delta.size), percentOf(delta.size, release.fileSize))
                             .arg(delta.same)
                             .arg(delta.patched)
                             .arg(delta.whole)
                             .arg(delta.manifest.removed.size());
    if (static_cast<double>(delta.size) > kLargestDeltaShare * static_cast<double>(release.fileSize)) {
      QFile::remove(deltaPath);
      // The limit is printed through thousandths: a share of 0.5 would become 500 of 1000, shown
      // as 50.0%. A delta exactly at the limit is kept.
      note(options, QStringLiteral("no delta from %1: %2 is over %3 of the package")
                        .arg(base.versionKey(), size, percentOf(static_cast<qint64>(kLargestDeltaShare * 1000), 1000)));
      continue;
    }
    ReleaseDelta offered{base.versionKey(), relative, delta.size, delta.sha256, std::nullopt};
    // Without a key file the delta is still offered, with no signature. The signed text also takes
    // the release's own checksum, size and minimum, so these must not change afterwards.
    if (options.keyFile) {
      const launcher::DeltaOffer wire{offered.baseVersion, QString(), offered.fileSize, offered.checksum,
                                      *release.fileIndexSha256, std::nullopt};
      offered.signature = signWithKeyFile(
          *options.keyFile,
          launcher::deltaSigningText({release.targetApp, release.version, release.buildNumber, release.checksum,
                                      release.fileSize, release.forceUpdate, release.offerMinimum},
                                     wire));
    }
    release.deltas.append(offered);
    note(options, QStringLiteral("delta from %1: %2").arg(base.versionKey(), size));
  }
}

}  // namespace updateserver
