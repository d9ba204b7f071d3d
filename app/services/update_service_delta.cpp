// A delta is only ever a shortcut to the same tree the full package unpacks to: anything about it
// that is not exactly as signed ends it, and the whole package is fetched instead.

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/services/delta_tree_builder.h"
#include "app/services/folder_steps.h"
#include "app/services/update_service.h"
#include "app/utils/launcher_log.h"

namespace launcher {

using namespace foldersteps;

QString UpdateService::_stagingFolder() { return AppConfig::appRoot() + QStringLiteral("_delta"); }

QCoro::Task<std::optional<QString>> UpdateService::stageDelta(ProgressCallback onProgress, VersionInfo info,
                                                              std::optional<QString> installedVersion) {
  if (!info.delta) co_return std::nullopt;
  const DeltaOffer delta = *info.delta;
  if (!installedVersion || *installedVersion != delta.baseVersion) {
    Log::i(QStringLiteral("增量包从 %1 开始，这里装的是 %2，下载完整安装包")
               .arg(delta.baseVersion, installedVersion.value_or(QStringLiteral("（未安装）"))));
    co_return std::nullopt;
  }
  const auto report = [onProgress](DownloadProgress progress) {
    progress.delta = true;
    if (onProgress) onProgress(progress);
  };

  VersionInfo package = info;
  package.downloadUrl = delta.downloadUrl;
  package.fileSize = delta.fileSize;
  package.checksum = delta.checksum;
  package.delta.reset();
  const DeltaExpectation expected{info.targetApp, delta.baseVersion, info.versionKey(), delta.fileIndexSha256};
  const QString staging = _stagingFolder();
  const QString installed = AppConfig::appRoot();
  Log::i(QStringLiteral("用增量包更新 %1 → %2，大小 %3 字节").arg(delta.baseVersion, info.versionKey()).arg(delta.fileSize));

  std::exception_ptr failure;
  std::optional<QString> deltaFile;
  try {
    const QString path = co_await downloadUpdate(report, package);
    deltaFile = path;

    auto plan = std::make_shared<DeltaPlan>();
    const auto read = [plan, path, expected] { *plan = readDeltaPlan(path, expected); };
    co_await onWorker(read);
    // The new tree sits beside the installed one until it replaces it.
    co_await _diskSpace.ensureFree(QFileInfo(installed).absolutePath(), plan->index.totalSize());

    // Counts from the building threads reach the progress callback on this thread, the newest
    // one only: a drain already queued takes whatever arrived meanwhile.
    struct Counts {
      std::atomic<int> done = 0;
      std::atomic<int> total = 0;
      std::atomic<bool> queued = false;
    };
    auto counts = std::make_shared<Counts>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const CancelToken token = *_cancelToken;
    const auto context = std::make_unique<QObject>();
    const QPointer<QObject> target = context.get();
    const auto drain = [counts, report, stop, token] {
      counts->queued = false;
      if (token.isCancelled()) *stop = true;
      const int done = counts->done;
      const int total = counts->total;
      report(DownloadProgress(DownloadStatus::installing, total == 0 ? 0.05 : 0.05 + 0.85 * done / total, done, total));
    };
    const auto onFile = [counts, target, drain](int done, int total) {
      counts->done = done;
      counts->total = total;
      if (!counts->queued.exchange(true)) QMetaObject::invokeMethod(target, drain, Qt::QueuedConnection);
    };
    const auto build = [plan, path, installed, staging, onFile, stop] {
      buildDeltaTree(path, *plan, installed, staging, onFile, *stop);
    };
    report(DownloadProgress(DownloadStatus::installing, 0.05, 0, static_cast<qint64>(plan->index.files.size())));
    co_await onWorker(build);
    if (token.isCancelled()) throw Failure(QStringLiteral("下载已取消"));
    Log::i(QStringLiteral("增量生成新版本完成，%1 个文件全部校验通过").arg(plan->index.files.size()));
    co_return staging;
  } catch (...) {
    failure = std::current_exception();
  }
  const bool cancelled = _cancelToken && _cancelToken->isCancelled();
  if (!cancelled) Log::w(QStringLiteral("增量更新用不上，改为下载完整安装包: ") + describeException(failure));
  const auto clear = [staging, deltaFile, cancelled] {
    if (kindAt(staging) != Kind::nothing) removeTree(staging);
    // A delta that made a wrong tree is no use to the next attempt either; a cancelled one is.
    if (deltaFile && !cancelled) QFile::remove(*deltaFile);
  };
  co_await onWorkerOrWarn(clear, QStringLiteral("清理增量更新的临时文件失败: "));
  if (cancelled) std::rethrow_exception(failure);
  co_return std::nullopt;
}

}  // namespace launcher
