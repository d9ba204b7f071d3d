/*
 * Decides whether this process may go on as the launcher by trying a file lock in the launcher
 * folder. Only a lock held elsewhere gives false; a missing folder, a path error or a failed lock
 * is logged and gives true.
 */
#include "app/utils/single_instance.h"

#include <QDir>

#include "app/config/app_config.h"
#include "app/platform/file_lock.h"
#include "app/platform/folders.h"
#include "app/utils/launcher_log.h"

namespace launcher {

bool SingleInstance::acquire() {
  // Never released: the lock must last exactly as long as the process.
  static FileLock lock;
  QString error;
  try {
    const QString root = AppConfig::launcherRoot();
    // Thrown only to reach the catch below, so a folder that cannot be made ends in the same
    // warning as a failed lock.
    if (!QDir().mkpath(root)) throw Failure(QStringLiteral("无法创建目录 ") + root);
    switch (lock.tryAcquire(folders::join(root, QString::fromLatin1(kLockFileName)))) {
      case FileLock::Outcome::acquired:
        return true;
      case FileLock::Outcome::heldElsewhere:
        Log::w(QStringLiteral("已有启动器实例在运行，本次退出"));
        return false;
      case FileLock::Outcome::failed:
        error = lock.error();
        break;
    }
  } catch (...) {
    error = describeException(std::current_exception());
  }
  Log::w(QStringLiteral("单实例锁不可用，跳过互斥检查: ") + error);
  return true;
}

}  // namespace launcher
