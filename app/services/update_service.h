#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/download_progress.h"
#include "app/models/version_info.h"
#include "app/platform/clock.h"
#include "app/platform/http/cancel_token.h"
#include "app/platform/http/http_transport.h"
#include "app/services/disk_space.h"
#include "app/services/timings.h"
#include "app/services/update_api_client.h"

namespace launcher {

using ProgressCallback = std::function<void(const DownloadProgress&)>;

// The update pipeline's one entry for the state holder and the launcher self-update: asks for a
// newer package, downloads it (resuming, on mirrors, guarded against stalls) and installs it
// with a backup that any failure puts back.
class UpdateService {
 public:
  // Each download gets a fresh transport from the factory; none given: the network's own.
  using TransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

  explicit UpdateService(UpdateApiClient& apiClient, DiskSpace diskSpace = DiskSpace(),
                         Timings timings = {}, TransportFactory transports = {},
                         const Clock& clock = SystemClock::instance());

  QCoro::Task<UpdateCheckResponse> checkUpdate(QString currentVersion) {
    return _apiClient.checkUpdate(std::move(currentVersion));
  }
  QCoro::Task<UpdateCheckResponse> checkLauncherUpdate() { return _apiClient.checkLauncherUpdate(); }

  // Download (update_service_download.cpp).

  // Gives the path of a file in the temp folder whose SHA-256 is the announced checksum.
  // Progress reaches onProgress on the calling thread, at most once per throttle interval.
  QCoro::Task<QString> downloadUpdate(ProgressCallback onProgress, VersionInfo info);
  // Makes the running download fail with "下载已取消"; its partial file stays for a resume.
  void cancelDownload();

  // A package URL on a known API host that is not the live one moves to the live host.
  static QString _resolveDownloadUrl(const QString& url);
  // Hashes the file on a worker thread. An empty or malformed checksum never matches.
  static QCoro::Task<bool> _verifyChecksum(QString path, QString expectedChecksum);
  // The last path segment of the URL, percent-decoded, when it is a plain file name;
  // otherwise "update.zip".
  static QString _packageFileName(const QString& url);
  // "<package file>.<version>.part", the version reduced to characters safe in a file name.
  static QString _partialFileName(const QString& packageFileName, const QString& version);

  // Delta (update_service_delta.cpp).

  // When the offer carries a delta from `installedVersion`: fetches it like a package (resumed, on
  // mirrors, guarded against stalls, cancellable) and builds the new release's tree beside the
  // application folder, every file checked against the signed index. Gives that folder, for
  // installUpdate, or nothing when the whole package must be fetched instead, the reason logged.
  // Progress reports carry the delta flag. A cancellation is raised, never passed over.
  QCoro::Task<std::optional<QString>> stageDelta(ProgressCallback onProgress, VersionInfo info,
                                                 std::optional<QString> installedVersion);
  // appRoot + "_delta": on the same drive, so the finished tree moves in by a rename.
  static QString _stagingFolder();

  // Installation (update_service_install.cpp).

  // Moves the application folder aside, unpacks the package in its place (or moves in a tree that
  // stageDelta built, when packagePath is that folder) and carries the application's data over.
  // Any failure puts the previous folder back and is raised.
  // Stores the installed version; raises Failure when it cannot.
  using RecordVersion = std::function<QCoro::Task<>(QString)>;

  // What an installation knows about the versions it swaps. `replaced`: what the folder being
  // replaced holds; given, that folder is kept as the previous version until the new one has
  // signalled ready once. `installing` with `record`: the new version is recorded as soon as
  // its folder is whole, before the old copy is moved, so the record and the folder never
  // disagree however the installation is cut short.
  struct InstallVersions {
    std::optional<QString> replaced;
    std::optional<QString> installing;
    RecordVersion record;
  };

  // A co_await passes versions as a named local: g++ 12 destroys the defaulted aggregate twice.
  QCoro::Task<> installUpdate(QString packagePath, ProgressCallback onProgress, InstallVersions versions = {});
  // Puts back the backup an interrupted installation left. True when it did; never raises. A
  // backup that a finished installation could not move is dropped instead, and the version that
  // installation brought is recorded again through `record`.
  QCoro::Task<bool> recoverInterruptedInstall(RecordVersion record = {});
  // The guarded unpacking, without progress, into a folder that is created when missing.
  QCoro::Task<> extractTo(QString packagePath, QString folder);

  // Probation (update_service_probation.cpp): the version an installation replaced stays whole
  // beside the new one until the new one has signalled ready once, so a release that cannot
  // start can be undone at the till.

  // Told after each step of a rollback has reached the disk: "merged", "asideFailed",
  // "previousInPlace", "recorded", "finished".
  using StepObserver = std::function<void(const char* step)>;

  // The kept previous version's text, when a whole one is kept (its folder, its executable and
  // its version text).
  static std::optional<QString> previousVersion();
  // The new version is ready: the kept one goes. Never raises.
  static QCoro::Task<> endProbation();
  // Puts the kept version back in place of the installed one (whose Data and Tokens it takes
  // over, never overwriting its own) and records it. The caller has ended the application. Each
  // step can be cut short: the next start's recoverInterruptedRollback completes it.
  static QCoro::Task<> rollBack(RecordVersion record, StepObserver afterStep = {});
  // Completes a rollback a previous run left half done. True when it did; never raises.
  static QCoro::Task<bool> recoverInterruptedRollback(RecordVersion record);

  static QString _previousFolder();
  static QString _previousVersionFile();
  static QString _failedFolder();
  // Where a folder on its way out is renamed first, so a delete cut short never leaves a
  // half-deleted folder under a name that means something; _removeDiscarded clears them.
  static QString _discardFolder(const QString& appFolder, const QString& tag);
  // After an installation: the old copy becomes the kept previous version (or is deleted when the
  // version before it is still kept). Never raises.
  static QCoro::Task<> _keepOrDropBackup(QString backupFolder, std::optional<QString> version, QString stamp);

  // Unpacks on a worker thread. onEntry(done, total) is called on the calling thread, in order,
  // before the task completes. An entry that would land outside the destination raises
  // "更新包包含非法路径: " + its name.
  static QCoro::Task<> _extract(QString packagePath, QString destination,
                                std::function<void(int, int)> onEntry = {});
  static QCoro::Task<> _restorePreservedEntries(QString backupFolder, QString appFolder);
  // Blocking; copies what the destination lacks, never overwriting.
  static void _mergeDirectory(const QString& source, const QString& destination);
  // Removes downloaded packages and partial files from the temp folder, going on past files it
  // cannot delete. Never raises.
  static QCoro::Task<> _cleanupTemp();
  // Deletes old backups that an earlier installation renamed to be deleted and did not finish
  // deleting. Never raises.
  static QCoro::Task<> _removeDiscarded(QString appFolder);

 private:
  UpdateApiClient& _apiClient;
  DiskSpace _diskSpace;
  Timings _timings;
  TransportFactory _transports;
  const Clock& _clock;
  std::optional<CancelToken> _cancelToken;
};

}  // namespace launcher
