/*
 * Compares two file indexes and writes a stored zip holding a manifest, the target index and one
 * payload for each file that has to travel. Every target file becomes one step, chosen from the
 * index hashes and sizes first, so a file whose content the base already has is not unpacked.
 * Payloads are built in a temporary folder and collected in a list, because the manifest goes into
 * the archive ahead of them and is complete only after the last step.
 */
#include "tools/update-server/delta_publisher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include "app/platform/failure.h"
#include "app/platform/sha256.h"
#include "app/platform/zip_reader.h"
#include "app/platform/zip_writer.h"
#include "app/platform/zstd_frames.h"
#include "app/platform/entry_paths.h"

namespace updateserver {
namespace {

using launcher::DeltaManifest;
using launcher::FileIndex;

// Patches are held in memory while applied, and a base is mapped whole while patched against.
constexpr qint64 kLargestPatch = 64 * 1048576;
// Applies to the old and the new file alike: if either is larger, no patch is tried and the file
// travels whole.
constexpr qint64 kLargestPatchedFile = 1024 * 1048576LL;
constexpr int kPatchLevel = 19;
// A file of exactly 16 MiB still gets level 19; one byte more drops to 9, as high levels are slow
// on large input.
int wholeLevel(qint64 size) { return size <= 16 * 1048576 ? 19 : 9; }

// The archive entry each index path comes from: the last one, as unpacking in order leaves it.
QHash<QString, int> entriesByPath(launcher::ZipReader& reader) {
  // Only a prefix to resolve entry names against; it is cut off again below.
  const launcher::entrypaths::Root root = launcher::entrypaths::rootOf(QStringLiteral("/package"));
  QHash<QString, int> entries;
  for (int i = 0; i < reader.entries().size(); ++i) {
    if (reader.entries()[i].isDirectory) continue;
    const launcher::entrypaths::Placement placed = launcher::entrypaths::place(root, reader.entries()[i].name);
    if (placed.where != launcher::entrypaths::Where::inside) continue;
    // The extra 1 drops the slash after the root: with the 8 characters of /package, mid(9) turns
    // /package/bin/a into bin/a, the form the index uses.
    entries.insert(placed.path.mid(root.path.size() + 1), i);
  }
  return entries;
}

class PackageFiles {
 public:
  explicit PackageFiles(const QString& packagePath) : _reader(packagePath), _entries(entriesByPath(_reader)) {}
  void extract(const QString& path, const QString& to) {
    const auto it = _entries.constFind(path);
    if (it == _entries.constEnd()) throw launcher::Failure(QStringLiteral("安装包里找不到 ") + path);
    _reader.extractEntry(*it, to);
  }

 private:
  // Must stay declared before _entries, whose initializer reads the entry list from it.
  launcher::ZipReader _reader;
  QHash<QString, int> _entries;
};

}  // namespace

DeltaPackage makeDelta(const QString& targetApp, const IndexedPackage& base, const IndexedPackage& target,
                       const QByteArray& targetIndexJson, const QString& deltaPath) {
  // Lies beside the delta and is deleted with whatever is left in it when the function returns or
  // throws.
  QTemporaryDir work(QFileInfo(deltaPath).absolutePath() + QStringLiteral("/.delta-XXXXXX"));
  if (!work.isValid()) throw launcher::Failure(QStringLiteral("无法创建临时目录: ") + work.errorString());
  PackageFiles baseFiles(base.packagePath);
  PackageFiles targetFiles(target.packagePath);

  // A renamed file is found by its content; shop data never stands in for anything.
  QHash<QString, QString> baseByContent;
  // Empty files are left out because they all share one hash. If several base files have the same
  // content, the last one listed is used.
  for (const FileIndex::File& file : base.index.files) {
    if (file.size > 0 && !launcher::isShopDataPath(file.path)) baseByContent.insert(file.sha256, file.path);
  }

  DeltaPackage delta;
  delta.manifest.targetApp = targetApp;
  delta.manifest.baseVersion = base.version;
  delta.manifest.version = target.version;
  QList<QPair<QString, QString>> frames;  // entry name, file
  int number = 0;
  for (const FileIndex::File& file : target.index.files) {
    DeltaManifest::Step step;
    step.path = file.path;
    // Null for shop data even if the base lists the path, so an installed copy the shop may have
    // changed is neither reused nor patched against.
    const FileIndex::File* old = launcher::isShopDataPath(file.path) ? nullptr : base.index.find(file.path);
    if (old && old->sha256 == file.sha256) {
      step.source = DeltaManifest::Source::same;
      step.basePath = old->path;
      step.baseSha256 = old->sha256;
      ++delta.same;
    } else if (const auto renamed = baseByContent.constFind(file.sha256);
               !old && file.size > 0 && renamed != baseByContent.constEnd()) {
      // Reached only if the lookup above found no old file. A file changed in place goes on to
      // patching, even if its new content exists elsewhere in the base.
      step.source = DeltaManifest::Source::same;
      step.basePath = *renamed;
      step.baseSha256 = file.sha256;
      ++delta.same;
    } else {
      // Ties the temporary files to their archive entry, and counts only files that need a
      // payload.
      const QString tag = QString::number(number++);
      const QString newFile = work.filePath(QStringLiteral("new-") + tag);
      targetFiles.extract(file.path, newFile);
      bool patched = false;
      if (old && old->size > 0 && file.size > 0 && old->size <= kLargestPatchedFile && file.size <= kLargestPatchedFile) {
        const QString oldFile = work.filePath(QStringLiteral("old-") + tag);
        const QString patch = work.filePath(QStringLiteral("patch-") + tag);
        baseFiles.extract(old->path, oldFile);
        launcher::zstdframes::makePatch(oldFile, newFile, patch, kPatchLevel);
        QFile::remove(oldFile);
        const qint64 patchSize = QFileInfo(patch).size();
        // A patch no smaller than the file gains nothing and costs the launcher memory.
        if (patchSize < file.size && patchSize <= kLargestPatch) {
          step.source = DeltaManifest::Source::patch;
          step.basePath = old->path;
          step.baseSha256 = old->sha256;
          step.entry = QStringLiteral("patch/") + tag;
          frames.append({step.entry, patch});
          patched = true;
          ++delta.patched;
        } else {
          // A 200 MiB file with a 70 MiB patch ends here: the patch is smaller than the file but
          // above the 64 MiB limit, so the file is compressed whole below.
          QFile::remove(patch);
        }
      }
      if (!patched) {
        const QString whole = work.filePath(QStringLiteral("whole-") + tag);
        launcher::zstdframes::compressFile(newFile, whole, wholeLevel(file.size));
        step.source = DeltaManifest::Source::whole;
        step.entry = QStringLiteral("whole/") + tag;
        frames.append({step.entry, whole});
        ++delta.whole;
      }
      // Unpacked copies go at once; only the payloads stay on disk until the archive is written.
      QFile::remove(newFile);
    }
    delta.manifest.steps << step;
  }
  // The old name of a renamed file lands here too, while its step still names it as basePath, so
  // the content has to be taken before the removal.
  for (const FileIndex::File& file : base.index.files) {
    if (!target.index.find(file.path)) delta.manifest.removed << file.path;
  }

  {
    // The payloads are already zstd-compressed, so the zip only stores them.
    launcher::ZipWriter writer(deltaPath, launcher::ZipWriter::Compression::store);
    writer.addBytes(QString::fromLatin1(DeltaManifest::kManifestEntry), delta.manifest.toJson());
    writer.addBytes(QString::fromLatin1(DeltaManifest::kIndexEntry), targetIndexJson);
    for (const auto& [entry, path] : frames) writer.addFile(entry, path);
    writer.close();
  }
  // Size and hash must be taken after close(), when the archive is complete.
  delta.size = QFileInfo(deltaPath).size();
  delta.sha256 = launcher::sha256OfFile(deltaPath);
  return delta;
}

}  // namespace updateserver
