/*
 * Hands a newer launcher over to a separate process and judges the result in the next run.
 * applyIfAvailable checks, downloads and then starts either an installer or, after unpacking into
 * a staging folder, a script. Two stored records link the runs: the pending one is written just
 * before the start, and settlePending removes it at the next start and, if the running version
 * differs, writes the failed one. _isCoolingDown reads that record to hold the same version back
 * for a time.
 */
#include "app/services/launcher_self_update_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

#include "app/config/app_config.h"
#include "app/config/preference_keys.h"
#include "app/platform/failure.h"
#include "app/platform/folders.h"
#include "app/services/apply_script.h"
#include "app/services/version_cache_service.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

const QString kLogPrefix = QStringLiteral("启动器自更新 ");

QString absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

}  // namespace

// Needs the QCoreApplication to exist already, since both paths are taken from it.
LauncherIdentity LauncherIdentity::current() {
  LauncherIdentity identity;
  identity.processId = QCoreApplication::applicationPid();
  identity.programPath = QCoreApplication::applicationFilePath();
  identity.installDir = QCoreApplication::applicationDirPath();
  return identity;
}

ProcessRunner& LauncherSelfUpdateService::_systemProcessRunner() {
  // Built at first use and kept until the process ends, so the reference used as a default
  // argument stays valid.
  static ProcessRunner runner;
  return runner;
}

// The service, store, runner and clock are held by reference and must outlive this object;
// identity and timings are its own.
LauncherSelfUpdateService::LauncherSelfUpdateService(UpdateService& updateService,
                                                     PreferenceStore& store,
                                                     ProcessRunner& processes,
                                                     LauncherIdentity identity, Timings timings,
                                                     const Clock& clock)
    : _updateService(updateService),
      _store(store),
      _processes(processes),
      _identity(std::move(identity)),
      _timings(timings),
      _clock(clock) {}

QCoro::Task<bool> LauncherSelfUpdateService::applyIfAvailable(ProgressCallback onProgress) {
  const UpdateCheckResponse response = co_await _updateService.checkLauncherUpdate();
  if (!response.offersUpdate()) co_return false;
  const VersionInfo info = *response.versionInfo;
  const QString key = _versionKey(info);
  // Asked before the download, so a version that is cooling down costs no transfer.
  if (_isCoolingDown(_store, key)) {
    Log::w(kLogPrefix + key + QStringLiteral(" 上次没装上，冷却期内跳过"));
    co_return false;
  }

  const QString package = co_await _updateService.downloadUpdate(std::move(onProgress), info);

  // The suffix alone picks the route, in either case of letters: ".EXE" is run as an installer,
  // anything else is unpacked as a package.
  if (QFileInfo(package).suffix().toLower() == QLatin1String("exe")) {
    _handOver(key, QStringLiteral("启动器安装包拉起失败"), [&] { _startWindowsInstaller(package); });
    co_return true;
  }

  const QString staging =
      folders::join(AppConfig::tempDir(), QString::fromLatin1(kStagingFolderName));
  // Unpacked before the hand-over, so a failure here throws without leaving a pending note for a
  // version that was never started.
  co_await _stage(package, staging);
  _handOver(key, QStringLiteral("启动器更新脚本拉起失败"), [&] { _startApplyScript(staging); });
  co_return true;
}

void LauncherSelfUpdateService::_handOver(const QString& versionKey, const QString& failureText,
                                          const std::function<void()>& start) {
  // Noted before the start, as this process may not get to write it afterwards. If the note cannot
  // be saved this throws and nothing is started.
  _markPending(versionKey);
  try {
    start();
  } catch (...) {
    // Not started, so the next start must not count this version as one that failed.
    _store.remove(preference_keys::kSelfUpdatePending.text());
    Log::e(failureText, std::current_exception());
    throw;
  }
}

QCoro::Task<> LauncherSelfUpdateService::_stage(QString packagePath, QString stagingFolder) {
  // Whatever an earlier attempt left would be copied over the launcher along with the new files.
  if (QFileInfo::exists(stagingFolder)) {
    // A named local: g++ 12 destroys a lambda written inside a co_await expression twice.
    const auto clear = [stagingFolder] {
      // A link is removed as a link; removeRecursively on it would delete the contents of the
      // folder it points to.
      const QFileInfo info(stagingFolder);
      return info.isDir() && !info.isSymLink() ? QDir(stagingFolder).removeRecursively()
                                               : QFile::remove(stagingFolder);
    };
    // Runs on a pool thread, as deleting a large tree would block the calling thread.
    const bool removed = co_await QtConcurrent::run(clear);
    if (!removed) throw Failure(QStringLiteral("无法清理启动器更新暂存目录: ") + stagingFolder);
  }
  co_await _updateService.extractTo(std::move(packagePath), std::move(stagingFolder));
}

void LauncherSelfUpdateService::_markPending(const QString& versionKey) {
  // Without this record a hand-over that never takes would be retried at every start, and the
  // launcher would end each time instead of starting the application.
  if (!_store.setString(preference_keys::kSelfUpdatePending.text(), versionKey)) {
    throw Failure(QStringLiteral("无法保存启动器自更新记录"));
  }
}

std::optional<QString> LauncherSelfUpdateService::settlePending() {
  const std::optional<QString> pending = _store.getString(preference_keys::kSelfUpdatePending.text());
  if (!pending) return std::nullopt;
  // Dropped before the verdict, so each hand-over is judged once, whichever way it went.
  _store.remove(preference_keys::kSelfUpdatePending.text());

  const QString own = QString::fromLatin1(AppConfig::kLauncherVersion);
  // With "2.1.0" pending while 2.0.0 runs, the hand-over did not take, and the failed record
  // becomes "2.1.0|" plus the current time in milliseconds.
  if (!_sameVersion(*pending, own)) {
    Log::w(kLogPrefix + *pending + QStringLiteral(" 没装上（当前仍是 ") + own +
           QStringLiteral("）"));
    _store.setString(preference_keys::kSelfUpdateFailed.text(),
                     *pending + QLatin1Char('|') + QString::number(_clock.nowMs()));
    return pending;
  }
  Log::i(kLogPrefix + *pending + QStringLiteral(" 已生效"));
  // The version now runs, so an earlier failure no longer matters.
  _store.remove(preference_keys::kSelfUpdateFailed.text());
  return std::nullopt;
}

bool LauncherSelfUpdateService::_isCoolingDown(PreferenceStore& store,
                                               const QString& versionKey) const {
  const QString failedKey = preference_keys::kSelfUpdateFailed.text();
  const std::optional<QString> record = store.getString(failedKey);
  if (!record) return false;
  const QStringList parts = record->split(QLatin1Char('|'));
  // A record of another version does not hold this one back, and it is left in place.
  if (!_sameVersion(parts.first(), versionKey)) return false;

  if (parts.size() >= 2) {
    bool readable = false;
    const qint64 failedAt = parts.at(1).toLongLong(&readable);
    if (readable) {
      // With now at 10000 and a cool-down of 3000, a failure at 8000 still counts (8000 > 7000)
      // and one at 7000 has lapsed. A time ahead of the clock does not count, so a clock set back
      // cannot block the version for long.
      const qint64 now = _clock.nowMs();
      // Compared without subtracting, so no stored number can overflow.
      if (failedAt <= now && failedAt > now - _timings.selfUpdateCoolDown.count()) return true;
      Log::i(kLogPrefix + versionKey + QStringLiteral(" 冷却期已过，再试一次"));
    }
  }
  // Reached when the time has lapsed, is missing or cannot be read; the record goes and the
  // version may be tried again.
  store.remove(failedKey);
  return false;
}

bool LauncherSelfUpdateService::_sameVersion(const QString& a, const QString& b) {
  return VersionCacheService::_compareVersions(a, b) == 0;
}

QString LauncherSelfUpdateService::_versionKey(const VersionInfo& info) {
  return info.versionKey();
}

void LauncherSelfUpdateService::_startWindowsInstaller(const QString& path) {
#ifndef Q_OS_WIN
  // Downloads arrive without the execute bit.
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
#endif
  // Inno Setup switches: no windows, no restart of the computer, no message boxes that would wait
  // for an answer.
  const QStringList arguments{QStringLiteral("/VERYSILENT"), QStringLiteral("/NORESTART"),
                              QStringLiteral("/SUPPRESSMSGBOXES")};
  _processes.startDetached(path, arguments);
}

void LauncherSelfUpdateService::_startApplyScript(const QString& stagingFolder) {
  const QString name = QString::fromLatin1(apply_script::kLauncherProgramName);
  apply_script::Input input;
  input.processId = _identity.processId;
  // The script is started with the temp folder as its working directory, where a relative path
  // would point elsewhere.
  input.staging = absolute(stagingFolder);
  input.install = absolute(_identity.installDir);
  input.currentProgram = absolute(_identity.programPath);
  // Looked for in the staging folder but named by its place in the install folder, where the copy
  // puts it. A package without that file keeps the current program's path.
  input.newProgram = QFileInfo(folders::join(stagingFolder, name)).isFile()
                         ? absolute(folders::join(_identity.installDir, name))
                         : input.currentProgram;

  const QString tempDir = AppConfig::tempDir();
  // QSaveFile does not create missing folders.
  QDir().mkpath(tempDir);
  const QString scriptPath = absolute(folders::join(tempDir, apply_script::fileName()));
  const QByteArray text = apply_script::text(input).toUtf8();
  QSaveFile file(scriptPath);
  // The script appears under its name only at commit, so a short write leaves no half script
  // behind and ends in the Failure before anything is started.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    throw Failure(QStringLiteral("无法写入启动器更新脚本: ") + scriptPath);
  }
  const apply_script::Command command = apply_script::command(scriptPath, input);
  _processes.startDetached(command.program, command.arguments, tempDir, command.environment);
}

}  // namespace launcher
