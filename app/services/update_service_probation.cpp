// The previous version kept beside a new one until the new one has been seen ready, and the
// rollback to it. Every step is a rename or a copy that a cut (power, kill) can interrupt at any
// point; the folders' names then say how far it got:
//
//   pellamy_previous + pellamy_previous.version   the kept version and its version text
//   pellamy_failed                                 the version being rolled back from
//
// The version text is written before its folder gets the kept name and removed after the folder
// has gone, so a kept folder without it never looks like something to roll back to, and the
// text outlives a rollback until the rollback's last step.

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/services/folder_steps.h"
#include "app/services/update_service.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

using namespace foldersteps;

const char* const kPreviousSuffix = "_previous";
const char* const kFailedSuffix = "_failed";

void removeFile(const QString& path) {
  if (kindAt(path) == Kind::nothing) return;
  QFile file(path);
  if (!file.remove()) throw Failure(QStringLiteral("无法删除 ") + path + QStringLiteral(": ") + file.errorString());
}

// The rollback's last step: the failed version and the version text go.
void finishSteps(const QString& app, const QString& failed, const QString& versionFile, const QString& tag) {
  if (kindAt(failed) != Kind::nothing) renameTree(failed, UpdateService::_discardFolder(app, tag));
  removeFile(versionFile);
}

}  // namespace

QString UpdateService::_previousFolder() { return AppConfig::appRoot() + QLatin1String(kPreviousSuffix); }
QString UpdateService::_previousVersionFile() { return _previousFolder() + QStringLiteral(".version"); }
QString UpdateService::_failedFolder() { return AppConfig::appRoot() + QLatin1String(kFailedSuffix); }

std::optional<QString> UpdateService::previousVersion() {
  try {
    const QString kept = _previousFolder();
    if (!folderExists(kept)) return std::nullopt;
    if (kindAt(folders::join(kept, QString::fromLatin1(AppConfig::kAppExecutableName))) != Kind::file) {
      return std::nullopt;
    }
    return readSmallText(_previousVersionFile());
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<> UpdateService::_keepOrDropBackup(QString backup, std::optional<QString> version, QString stamp) {
  std::exception_ptr failure;
  try {
    const QString app = AppConfig::appRoot();
    const QString kept = _previousFolder();
    const QString versionFile = _previousVersionFile();
    bool keep = version.has_value() && kindAt(backup) != Kind::nothing;
    if (keep && kindAt(kept) != Kind::nothing) {
      if (const std::optional<QString> older = readSmallText(versionFile)) {
        // The version being replaced never got as far as ready: the one before it stays the
        // one to go back to.
        Log::i(QStringLiteral("被替换的版本还没报过就绪，继续保留更早的 ") + *older);
        keep = false;
      } else {
        const QString nameless = _discardFolder(app, stamp + QStringLiteral("_previous"));
        const auto dropNameless = [kept, nameless] { renameTree(kept, nameless); };
        co_await onWorker(dropNameless);
      }
    }
    if (keep) {
      const QString text = *version;
      const auto keepBackup = [backup, kept, versionFile, text] {
        writeSmallText(versionFile, text);
        renameTree(backup, kept);
      };
      co_await onWorker(keepBackup);
      Log::i(QStringLiteral("保留上一个版本 ") + text + QStringLiteral("，新版本报就绪后删除"));
    } else {
      const QString discard = _discardFolder(app, stamp);
      const auto dropBackup = [backup, discard] {
        if (kindAt(backup) == Kind::nothing) return;
        renameTree(backup, discard);
        removeTree(discard);
      };
      co_await onWorker(dropBackup);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::w(QStringLiteral("移走旧版本备份失败，下次启动时再删: ") + describeException(failure));
}

QCoro::Task<> UpdateService::endProbation() {
  std::exception_ptr failure;
  try {
    const QString app = AppConfig::appRoot();
    const QString kept = _previousFolder();
    const QString versionFile = _previousVersionFile();
    if (kindAt(kept) == Kind::nothing && kindAt(versionFile) == Kind::nothing) co_return;
    Log::i(QStringLiteral("新版本已报就绪，删除保留的上一个版本 ") +
           readSmallText(versionFile).value_or(QStringLiteral("null")));
    const QString discard = _discardFolder(app, QStringLiteral("previous_") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    const auto drop = [kept, versionFile, discard] {
      if (kindAt(kept) != Kind::nothing) renameTree(kept, discard);
      removeFile(versionFile);
    };
    co_await onWorker(drop);
    co_await _removeDiscarded(app);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::w(QStringLiteral("删除保留的上一个版本失败: ") + describeException(failure));
}

QCoro::Task<> UpdateService::rollBack(RecordVersion record, StepObserver afterStep) {
  const auto told = [&afterStep](const char* step) {
    if (afterStep) afterStep(step);
  };
  const std::optional<QString> previous = previousVersion();
  if (!previous) throw Failure(QStringLiteral("没有保留上一个版本，无法回退"));
  const QString app = AppConfig::appRoot();
  const QString kept = _previousFolder();
  const QString failed = _failedFolder();
  const QString versionFile = _previousVersionFile();
  const QString tag = QStringLiteral("failed_") + QString::number(QDateTime::currentMSecsSinceEpoch());

  // The data the failed version wrote that the kept one lacks comes along; the kept one's own
  // files win, as a package's do over the folder it replaces.
  co_await _restorePreservedEntries(app, kept);
  told("merged");

  const auto aside = [app, failed, tag] {
    // One left by a rollback whose last step failed: it has no use any more.
    if (kindAt(failed) != Kind::nothing) renameTree(failed, _discardFolder(app, tag + QStringLiteral("_old")));
    renameTree(app, failed);
  };
  co_await onWorker(aside);
  told("asideFailed");

  const auto inPlace = [kept, app, failed] {
    try {
      renameTree(kept, app);
    } catch (...) {
      renameTree(failed, app);
      throw;
    }
  };
  co_await onWorker(inPlace);
  told("previousInPlace");

  co_await record(*previous);
  told("recorded");

  const auto finish = [app, failed, versionFile, tag] { finishSteps(app, failed, versionFile, tag); };
  co_await onWorker(finish);
  told("finished");
  co_await _removeDiscarded(app);
  Log::i(QStringLiteral("已回到上一个版本 ") + *previous);
}

QCoro::Task<bool> UpdateService::recoverInterruptedRollback(RecordVersion record) {
  std::exception_ptr failure;
  try {
    const QString app = AppConfig::appRoot();
    const QString kept = _previousFolder();
    const QString failed = _failedFolder();
    const QString versionFile = _previousVersionFile();
    const QString tag = QStringLiteral("failed_") + QString::number(QDateTime::currentMSecsSinceEpoch());

    if (kindAt(failed) == Kind::nothing) {
      // Written for a kept folder that an installation cut short never got to name.
      if (kindAt(kept) == Kind::nothing && kindAt(versionFile) != Kind::nothing) {
        const auto stale = [versionFile] { removeFile(versionFile); };
        co_await onWorker(stale);
      }
      co_return false;
    }
    if (kindAt(app) != Kind::nothing && kindAt(kept) != Kind::nothing) {
      // A rollback that ended long ago and left its failed folder; the kept folder is a later
      // installation's.
      const auto leftover = [app, failed, tag] { renameTree(failed, _discardFolder(app, tag)); };
      co_await onWorker(leftover);
      co_await _removeDiscarded(app);
      co_return false;
    }

    Log::w(QStringLiteral("发现上次没做完的版本回退，继续完成"));
    if (kindAt(app) == Kind::nothing) {
      if (kindAt(kept) == Kind::nothing) {
        // Nothing to go back to: the failed version is still a whole client.
        Log::e(QStringLiteral("保留的上一个版本不见了，恢复回退前的版本"));
        const auto restore = [failed, app, versionFile] {
          renameTree(failed, app);
          removeFile(versionFile);
        };
        co_await onWorker(restore);
        co_return false;
      }
      const auto inPlace = [kept, app] { renameTree(kept, app); };
      co_await onWorker(inPlace);
    }
    const std::optional<QString> previous = readSmallText(versionFile);
    if (previous) co_await record(*previous);
    const auto finish = [app, failed, versionFile, tag] { finishSteps(app, failed, versionFile, tag); };
    co_await onWorker(finish);
    co_await _removeDiscarded(app);
    Log::i(QStringLiteral("已回到上一个版本 ") + previous.value_or(QStringLiteral("null")));
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  Log::e(QStringLiteral("完成上次的版本回退失败"), failure);
  co_return false;
}

}  // namespace launcher
