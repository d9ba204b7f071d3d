/*
 * Rebuilds a release from an installed folder and a delta package. readDeltaPlan checks the
 * package's index and manifest against the offer and pairs step i with file i; buildDeltaTree
 * relies on that pairing and has to get the same package. Up to four threads, the caller's
 * included, draw file numbers from a shared counter, and each opens its own ZipReader. A file is
 * linked or copied, patched, or unpacked, then compared with its index hash. The first failure is
 * kept until the helpers have ended and is thrown on the calling thread.
 */
#include "app/services/delta_tree_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <memory>
#include <vector>

#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/platform/function_thread.h"
#include "app/platform/sha256.h"
#include "app/platform/zip_reader.h"
#include "app/platform/zstd_frames.h"
#include "app/services/folder_steps.h"

namespace launcher {
namespace {

// The manifest and the index are read whole; real ones are a few hundred kilobytes.
constexpr qint64 kLargestRecord = 64 * 1048576;
// A patch is applied from memory; the publisher never makes bigger ones.
constexpr qint64 kLargestPatch = 64 * 1048576;
constexpr qint64 kCopyChunk = 1048576;

// A name that occurs twice maps to its last entry, as insert replaces.
QHash<QString, int> entriesByName(const ZipReader& reader) {
  QHash<QString, int> entries;
  for (int i = 0; i < reader.entries().size(); ++i) entries.insert(reader.entries()[i].name, i);
  return entries;
}

// Looked up by iterator because 0 is a valid entry number and could not stand for absence.
int entryOf(const QHash<QString, int>& entries, const QString& name) {
  const auto it = entries.constFind(name);
  if (it == entries.constEnd()) throw FormatFailure(QStringLiteral("增量包里缺少 ") + name);
  return *it;
}

// Copies while hashing, so the copy that lands is the one checked.
QString copyHashed(const QString& from, const QString& to) {
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) throw Failure(QStringLiteral("无法读取已安装的文件: %1 (%2)").arg(from, in.errorString()));
  QFile out(to);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    throw Failure(QStringLiteral("无法写入文件: %1 (%2)").arg(to, out.errorString()));
  }
  Sha256 hash;
  QByteArray buffer(kCopyChunk, Qt::Uninitialized);
  for (;;) {
    const qint64 read = in.read(buffer.data(), kCopyChunk);
    if (read < 0) throw Failure(QStringLiteral("无法读取已安装的文件: %1 (%2)").arg(from, in.errorString()));
    if (read == 0) break;
    hash.update(buffer.constData(), read);
    if (out.write(buffer.constData(), read) != read) {
      throw Failure(QStringLiteral("无法写入文件: %1 (%2)").arg(to, out.errorString()));
    }
  }
  out.close();
  if (out.error() != QFileDevice::NoError) throw Failure(QStringLiteral("无法写入文件: %1 (%2)").arg(to, out.errorString()));
  return hash.hexDigest();
}

// The bits are added to those present. A hard-linked file shares them with the installed one.
void markExecutable(const QString& path) {
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                  QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

[[noreturn]] void changedOnDisk(const QString& path) {
  throw Failure(QStringLiteral("已安装的文件和基础版本不一样（可能被改过）: ") + path);
}

// One step, on one thread with its own reader of the delta.
void makeFile(ZipReader& delta, const QHash<QString, int>& entries, const DeltaManifest::Step& step,
              const FileIndex::File& file, const QString& installed, const QString& staging) {
  const QString target = folders::join(staging, step.path);
  QString actual;
  switch (step.source) {
    case DeltaManifest::Source::same: {
      const QString base = folders::join(installed, step.basePath);
      if (!QFileInfo(base).isFile()) throw Failure(QStringLiteral("已安装的文件不见了: ") + step.basePath);
      // A file the release did not change is linked, not copied: writing the whole client again
      // is what a delta saves. The installed folder becomes the kept previous version, so the two
      // share these files only until the new version has reported ready and that copy goes.
      // Where links are not to be had (a FAT drive), the file is copied.
      std::error_code linkError;
      std::filesystem::create_hard_link(foldersteps::toFs(base), foldersteps::toFs(target), linkError);
      // Through a link the hash reads the file now in the tree; for a copy it is that of the bytes
      // written.
      actual = linkError ? copyHashed(base, target) : sha256OfFile(target);
      if (actual != step.baseSha256) changedOnDisk(step.basePath);
      break;
    }
    case DeltaManifest::Source::patch: {
      const QString base = folders::join(installed, step.basePath);
      if (!QFileInfo(base).isFile()) throw Failure(QStringLiteral("已安装的文件不见了: ") + step.basePath);
      // Checked before patching, so a changed base is named as the cause instead of surfacing as a
      // damaged patch.
      if (sha256OfFile(base) != step.baseSha256) changedOnDisk(step.basePath);
      const QByteArray patch = delta.entryBytes(entryOf(entries, step.entry), kLargestPatch);
      Sha256 hash;
      zstdframes::applyPatch(base, patch, target, file.size, hash);
      actual = hash.hexDigest();
      break;
    }
    case DeltaManifest::Source::whole: {
      Sha256 hash;
      zstdframes::FrameToFile out(target, file.size, hash);
      delta.readEntry(entryOf(entries, step.entry), [&out](const char* data, qint64 size) { out.feed(data, size); });
      // Only finish notices a frame that was cut short.
      out.finish();
      actual = hash.hexDigest();
      break;
    }
  }
  // Applies to all three sources: a matching base hash is not enough, the result must be what the
  // index lists before it can become executable.
  if (actual != file.sha256) {
    throw Failure(QStringLiteral("增量生成的文件校验不符: ") + step.path);
  }
  if (file.executable) markExecutable(target);
}

}  // namespace

DeltaPlan readDeltaPlan(const QString& deltaPath, const DeltaExpectation& expected) {
  ZipReader reader(deltaPath);
  const QHash<QString, int> entries = entriesByName(reader);
  const QByteArray indexBytes =
      reader.entryBytes(entryOf(entries, QString::fromLatin1(DeltaManifest::kIndexEntry)), kLargestRecord);
  // Hashed before it is parsed, so an index other than the offer's never reaches the plan.
  if (sha256Hex(indexBytes) != expected.fileIndexSha256.toLower()) {
    throw Failure(QStringLiteral("增量包的文件清单与签名的不符"));
  }
  DeltaPlan plan;
  plan.index = FileIndex::fromJson(indexBytes);
  plan.manifest = DeltaManifest::fromJson(
      reader.entryBytes(entryOf(entries, QString::fromLatin1(DeltaManifest::kManifestEntry)), kLargestRecord));
  const DeltaManifest& manifest = plan.manifest;
  if (manifest.targetApp != expected.targetApp || manifest.version != expected.version ||
      manifest.baseVersion != expected.baseVersion) {
    throw Failure(QStringLiteral("增量包做的是 %1 %2 → %3，而这里要的是 %4 %5 → %6")
                      .arg(manifest.targetApp, manifest.baseVersion, manifest.version, expected.targetApp,
                           expected.baseVersion, expected.version));
  }
  // Equal counts and equal paths at each position let buildDeltaTree use one number for both
  // lists. The same paths in another order are refused.
  if (manifest.steps.size() != plan.index.files.size()) {
    throw Failure(QStringLiteral("增量包的步骤与文件清单对不上"));
  }
  for (qsizetype i = 0; i < manifest.steps.size(); ++i) {
    const DeltaManifest::Step& step = manifest.steps[i];
    if (step.path != plan.index.files[i].path) throw Failure(QStringLiteral("增量包的步骤与文件清单对不上: ") + step.path);
    // The shop's own data is never read as a base: the publisher sends it whole.
    if (step.source != DeltaManifest::Source::whole && isShopDataPath(step.basePath)) {
      throw Failure(QStringLiteral("增量包要从店里的数据生成文件: ") + step.path);
    }
    // Called for its exception alone: a missing entry shows now, not halfway through the build.
    if (step.source != DeltaManifest::Source::same) entryOf(entries, step.entry);
  }
  return plan;
}

void buildDeltaTree(const QString& deltaPath, const DeltaPlan& plan, const QString& installed, const QString& staging,
                    const std::function<void(int, int)>& onFile, const std::atomic<bool>& stop) {
  // Leftovers must go. A target still linked to its base would make create_hard_link fail, and the
  // copy would then truncate the installed file it is reading.
  if (foldersteps::kindAt(staging) != foldersteps::Kind::nothing) foldersteps::removeTree(staging);
  foldersteps::makeFolder(staging);
  // makeFile creates no folders, so the index's folders are made before the threads start.
  for (const QString& folder : plan.index.folders) foldersteps::makeFolder(folders::join(staging, folder));

  const int total = static_cast<int>(plan.index.files.size());
  const int threads = std::clamp(QThread::idealThreadCount(), 1, 4);
  QMutex guard;
  int done = 0;
  std::exception_ptr failure;
  std::atomic<bool> failed = false;
  std::atomic<int> next = 0;
  // The try also covers opening the reader: an exception must not leave a helper's thread, and one
  // leaving the caller's turn would destroy the shared locals while helpers still use them.
  const auto work = [&] {
    try {
      ZipReader delta(deltaPath);
      const QHash<QString, int> entries = entriesByName(delta);
      // next++ gives each number once. With 5 files and 2 threads, 0 to 4 are built and the values
      // 5 and 6 end the threads.
      for (int i = next++; i < total; i = next++) {
        // Looked at between files, so a file already begun is not interrupted.
        if (failed || stop) return;
        makeFile(delta, entries, plan.manifest.steps[i], plan.index.files[i], installed, staging);
        int count;
        {
          const QMutexLocker lock(&guard);
          count = ++done;
        }
        // Called outside the lock, so calls can overlap and arrive out of order, 8 before 7;
        // onFile must be able to take that.
        if (onFile) onFile(count, total);
      }
    } catch (...) {
      const QMutexLocker lock(&guard);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  // Qt's threads: the Windows compiler's runtime has no std::thread.
  std::vector<std::unique_ptr<FunctionThread>> helpers;
  // Starts at 1 because the calling thread works too: 4 threads and 2 files make one helper, and
  // an empty index makes none.
  for (int i = 1; i < std::min(threads, total); ++i) {
    helpers.push_back(std::make_unique<FunctionThread>(work));
    helpers.back()->start();
  }
  work();
  for (const std::unique_ptr<FunctionThread>& helper : helpers) helper->wait();
  // Read without the lock, as the helpers have ended. A failure takes precedence over stop; a stop
  // set after the last file still counts as cancelled.
  if (failure) std::rethrow_exception(failure);
  if (stop) throw Failure(QStringLiteral("下载已取消"));
}

}  // namespace launcher
