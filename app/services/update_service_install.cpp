// Every file-system step that can take long (unpacking, tree copies, deletes, renames) runs on
// a worker of the global thread pool and is awaited; the coroutine itself, the log entries and
// every callback stay on the calling (GUI) thread.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/platform/stack_trace.h"
#include "app/platform/zip_unpacker.h"
#include "app/services/folder_steps.h"
#include "app/services/update_service.h"
#include "app/utils/launcher_log.h"

namespace launcher {
namespace {

const QString kIllegalPath = QStringLiteral("更新包包含非法路径: ");
const QString kBackupSuffix = QStringLiteral("_backup");
const QString kBrokenInfix = QStringLiteral("_broken_");
const QString kDiscardInfix = QStringLiteral("_discard_");
// Beside a backup that outlived a finished installation (its folder could not be moved, say a
// file in it was held open): the backup is then an old copy to drop, not one to put back.
const QString kSupersededSuffix = QStringLiteral(".superseded");
const char* const kPreservedEntries[] = {"Data", "Tokens"};

using namespace foldersteps;
namespace fs = std::filesystem;

}  // namespace

// ---- UpdateService ------------------------------------------------------------------------------

QCoro::Task<> UpdateService::_extract(QString packagePath, QString destination, std::function<void(int, int)> onEntry) {
  const std::optional<QString> outside = co_await unpackZip(std::move(packagePath), std::move(destination), std::move(onEntry));
  if (outside) throw Failure(kIllegalPath + *outside);
}

QCoro::Task<> UpdateService::extractTo(QString packagePath, QString folder) {
  const auto create = [folder] { makeFolder(folder); };
  co_await onWorker(create);
  co_await _extract(std::move(packagePath), std::move(folder));
}

void UpdateService::_mergeDirectory(const QString& source, const QString& destination) {
  const Kind existing = kindAt(destination);
  if (existing == Kind::file || existing == Kind::link) return;
  makeFolder(destination);

  std::error_code error;
  fs::directory_iterator it(toFs(source), error);
  if (error) throw Failure(QStringLiteral("无法读取目录 ") + source + QStringLiteral(": ") + describe(error));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    const QString from = fromFs(entry.path());
    const QString target = folders::join(destination, fromFs(entry.path().filename()));
    std::error_code typeError;
    const fs::file_type type = entry.symlink_status(typeError).type();
    if (typeError) throw Failure(QStringLiteral("无法读取 ") + from + QStringLiteral(": ") + describe(typeError));
    if (type == fs::file_type::directory) {
      const Kind there = kindAt(target);
      if (there == Kind::file || there == Kind::link) continue;
      _mergeDirectory(from, target);
    } else if (type == fs::file_type::regular) {
      if (kindAt(target) != Kind::nothing) continue;
      std::error_code copyError;
      fs::copy_file(entry.path(), toFs(target), fs::copy_options::none, copyError);
      if (copyError) {
        throw Failure(QStringLiteral("无法复制 ") + from + QStringLiteral(" → ") + target + QStringLiteral(": ") +
                      describe(copyError));
      }
    }
    // Links (and anything else that is neither a file nor a folder) are left behind.
  }
  if (error) throw Failure(QStringLiteral("无法读取目录 ") + source + QStringLiteral(": ") + describe(error));
}

QCoro::Task<> UpdateService::_restorePreservedEntries(QString backupFolder, QString appFolder) {
  const auto restore = [backupFolder, appFolder] {
    if (!folderExists(backupFolder)) return;
    for (const char* name : kPreservedEntries) {
      const QString from = folders::join(backupFolder, QString::fromLatin1(name));
      if (folderExists(from)) _mergeDirectory(from, folders::join(appFolder, QString::fromLatin1(name)));
    }
  };
  co_await onWorker(restore);
}

QCoro::Task<> UpdateService::_cleanupTemp() {
  std::exception_ptr failure;
  try {
    const QString temp = AppConfig::tempDir();
    const auto clean = [temp] {
      if (!folderExists(temp)) return;
      QStringList failures;
      std::error_code error;
      fs::directory_iterator it(toFs(temp), error);
      for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) continue;
        const QString name = fromFs(entry.path().filename()).toLower();
        if (!name.endsWith(QLatin1String(".part")) && !name.endsWith(QLatin1String(".zip")) &&
            !name.endsWith(QLatin1String(".exe"))) {
          continue;
        }
        std::error_code removeError;
        fs::remove(entry.path(), removeError);
        // One locked file does not keep the rest.
        if (removeError) failures << fromFs(entry.path()) + QStringLiteral(": ") + describe(removeError);
      }
      if (error) failures << QStringLiteral("无法读取目录 ") + temp + QStringLiteral(": ") + describe(error);
      if (!failures.isEmpty()) throw Failure(QStringLiteral("无法删除 ") + failures.join(QStringLiteral("; ")));
    };
    co_await onWorker(clean);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::w(QStringLiteral("清理临时目录失败: ") + describeException(failure));
}

QString UpdateService::_discardFolder(const QString& appFolder, const QString& tag) {
  return appFolder + kDiscardInfix + tag;
}

QCoro::Task<> UpdateService::_removeDiscarded(QString appFolder) {
  const QFileInfo app(appFolder);
  const QString parent = app.absolutePath();
  const QString prefix = app.fileName() + kDiscardInfix;
  const auto remove = [parent, prefix] {
    std::error_code error;
    for (fs::directory_iterator it(toFs(parent), error); !error && it != fs::directory_iterator(); it.increment(error)) {
      if (!fromFs(it->path().filename()).startsWith(prefix)) continue;
      std::error_code removeError;
      fs::remove_all(it->path(), removeError);
    }
  };
  co_await onWorkerOrWarn(remove, QStringLiteral("清理旧版本备份残留失败: "));
}

QCoro::Task<> UpdateService::installUpdate(QString packagePath, ProgressCallback onProgress,
                                          InstallVersions versions) {
  const auto report = [onProgress](DownloadStatus status, double progress, qint64 done = 0, qint64 total = 0) {
    if (onProgress) onProgress(DownloadProgress(status, progress, done, total, 0));
  };

  // A tree stageDelta built and checked: the unpacking is a rename, and the reports start where
  // the building left off.
  const bool staged = packagePath == _stagingFolder() && folderExists(packagePath);
  const double start = staged ? 0.90 : 0.02;
  std::optional<QString> appFolder;
  std::optional<QString> backupFolder;
  // Until the application folder has been moved aside, a backup folder on disk is a leftover
  // (perhaps half deleted by the failing step): putting it in place would replace the working
  // installation with it.
  bool backupIsOurs = false;
  std::exception_ptr failure;
  try {
    report(DownloadStatus::installing, start);
    appFolder = AppConfig::appRoot();
    backupFolder = *appFolder + kBackupSuffix;
    const QString app = *appFolder;
    const QString backup = *backupFolder;

    const QString stamp = QString::number(_clock.nowMs());
    // A backup still here was left by a recovery that failed: perhaps the only whole copy, so
    // it is kept under another name, never deleted.
    const auto keepLeftover = [app, backup, stamp] {
      if (kindAt(backup) != Kind::nothing) renameTree(backup, app + kBrokenInfix + stamp);
    };
    const auto moveAside = [app, backup] {
      if (folderExists(app)) renameTree(app, backup);
    };
    const auto createApp = [app] { makeFolder(app); };
    const auto onEntry = [report](int done, int total) {
      report(DownloadStatus::installing, total == 0 ? 0.05 : 0.05 + 0.85 * done / total, done, total);
    };
    const auto checkExecutable = [app] {
      const QString executable = folders::join(app, QString::fromLatin1(AppConfig::kAppExecutableName));
      if (kindAt(executable) != Kind::file) {
        throw Failure(QStringLiteral("更新包里没有 %1（可能打包时多套了一层文件夹），已恢复原来的版本")
                          .arg(QString::fromLatin1(AppConfig::kAppExecutableName)));
      }
    };
    co_await _removeDiscarded(app);
    co_await onWorker(keepLeftover);
    report(DownloadStatus::installing, std::max(start, 0.05));

    co_await onWorker(moveAside);
    backupIsOurs = true;
    if (staged) {
      const auto moveIn = [packagePath, app] { renameTree(packagePath, app); };
      co_await onWorker(moveIn);
    } else {
      co_await onWorker(createApp);
      co_await _extract(packagePath, app, onEntry);
    }
    co_await onWorker(checkExecutable);
    report(DownloadStatus::installing, 0.92);

    co_await _restorePreservedEntries(backup, app);
    report(DownloadStatus::installing, 0.96);

    // From here on the new version is whole; what becomes of the old copy does not fail the
    // installation.
    backupIsOurs = false;
    const QString superseded = backup + kSupersededSuffix;
    const QString installing = versions.installing.value_or(QString());
    const auto markSuperseded = [backup, superseded, installing] {
      if (kindAt(backup) != Kind::nothing) writeSmallText(superseded, installing);
    };
    co_await onWorkerOrWarn(markSuperseded, QStringLiteral("标记旧版本备份失败: "));
    if (versions.installing && versions.record) co_await versions.record(*versions.installing);
    co_await _keepOrDropBackup(backup, versions.replaced, stamp);
    const auto unmark = [backup, superseded] {
      if (kindAt(backup) == Kind::nothing) QFile::remove(superseded);
    };
    co_await onWorker(unmark);
    co_await _cleanupTemp();
    report(DownloadStatus::completed, 1.0);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;

  Log::e(QStringLiteral("安装失败，回滚到备份版本"), failure);
  if (backupIsOurs && folderExists(*backupFolder)) {
    const QString app = *appFolder;
    const QString backup = *backupFolder;
    // A failure here is raised instead of the one that started the rollback.
    const auto putBack = [app, backup] {
      if (kindAt(app) != Kind::nothing) removeTree(app);
      renameTree(backup, app);
    };
    co_await onWorker(putBack);
  }
  if (staged) {
    const QString stagedTree = packagePath;
    const auto dropStaged = [stagedTree] {
      if (kindAt(stagedTree) != Kind::nothing) removeTree(stagedTree);
    };
    co_await onWorkerOrWarn(dropStaged, QStringLiteral("清理增量生成的目录失败: "));
  }
  std::rethrow_exception(failure);
}

QCoro::Task<bool> UpdateService::recoverInterruptedInstall(RecordVersion record) {
  std::exception_ptr failure;
  try {
    const QString app = AppConfig::appRoot();
    const QString backup = app + kBackupSuffix;
    const QString superseded = backup + kSupersededSuffix;
    // A tree a delta was building when the launcher stopped: never part of any installation.
    const QString staging = _stagingFolder();
    const auto dropStaging = [staging] { removeTree(staging); };
    // Looked at here first: a start with nothing to clean up must not wait for a worker.
    if (kindAt(staging) != Kind::nothing) {
      co_await onWorkerOrWarn(dropStaging, QStringLiteral("清理增量生成的目录失败: "));
    }
    if (kindAt(superseded) != Kind::nothing) {
      // A finished installation: putting the old copy back would undo it under its record.
      if (const std::optional<QString> installed = readSmallText(superseded); installed && record) {
        co_await record(*installed);
      }
      if (folderExists(backup)) {
        Log::w(QStringLiteral("上次安装已经完成，旧版本备份没能移走，现在删除"));
        const QString discard = _discardFolder(app, QString::number(_clock.nowMs()));
        const auto drop = [backup, discard] { renameTree(backup, discard); };
        co_await onWorker(drop);
      }
      const auto unmark = [superseded] { QFile::remove(superseded); };
      co_await onWorker(unmark);
      co_await _removeDiscarded(app);
      co_return false;
    }
    if (!folderExists(backup)) co_return false;
    Log::w(QStringLiteral("发现上次安装留下的备份目录，恢复到上一个可用版本"));

    const QString broken = app + kBrokenInfix + QString::number(_clock.nowMs());
    const auto removeRemnant = [app] { removeTree(app); };
    const auto moveRemnant = [app, broken] { renameTree(app, broken); };
    const auto restore = [backup, app] { renameTree(backup, app); };

    if (kindAt(app) != Kind::nothing) {
      std::exception_ptr deleteFailure;
      try {
        co_await onWorker(removeRemnant);
      } catch (...) {
        deleteFailure = std::current_exception();
      }
      if (deleteFailure) {
        Log::w(QStringLiteral("残缺目录删不掉，改名挪走: ") + describeException(deleteFailure));
        co_await onWorker(moveRemnant);
      }
    }
    co_await onWorker(restore);
    Log::i(QStringLiteral("已恢复到上一个可用版本"));
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  Log::e(QStringLiteral("恢复上次中断的安装失败"), failure, currentStackTrace());
  co_return false;
}

}  // namespace launcher
