#include "app/services/disk_space.h"

#include <limits>

#include "app/models/launcher_error.h"
#include "app/platform/failure.h"
#include "app/platform/system_tools_windows.h"
#include "app/utils/launcher_log.h"
#include "app/utils/size_format.h"

namespace launcher {

DiskSpace::DiskSpace(SystemTools& tools) : _tools(tools) {}

QCoro::Task<> DiskSpace::ensureEnoughFor(QString folder, qint64 requiredBytes) {
  // A size from the server can be absurd; saturate rather than overflow into a pass.
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  co_await ensureFree(std::move(folder), requiredBytes > kMax / 4 ? kMax : requiredBytes * 4);
}

QCoro::Task<> DiskSpace::ensureFree(QString folder, qint64 neededBytes) {
  if (neededBytes <= 0) co_return;
  const std::optional<qint64> free = co_await _freeBytes(folder);
  if (!free) co_return;
  if (*free < neededBytes) {
    throw InsufficientDiskSpaceException(
        _driveLabel(folder) + QStringLiteral("空间不够了：需要大约 ") + formatBytes(neededBytes) +
        QStringLiteral("，现在只剩 ") + formatBytes(*free) +
        QStringLiteral("。清一下回收站、下载文件夹、微信/QQ 的缓存文件，腾出空间后重试。"));
  }
}

QCoro::Task<std::optional<qint64>> DiskSpace::_freeBytes(QString folder) {
  try {
    co_return co_await _windowsFreeBytes(folder);
  } catch (...) {
    Log::w(QStringLiteral("查磁盘剩余空间失败，跳过预检: ") +
           describeException(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> DiskSpace::_windowsFreeBytes(QString folder) {
  co_return co_await _tools.freeBytes(folder);
}

// Names the drive that was actually checked: a path without a drive letter (a network share)
// is checked on C:, so the message must not name its first character.
QString DiskSpace::_driveLabel(const QString& folder) {
  return windows_tools::driveOf(folder).left(1).toUpper() + QStringLiteral(" 盘");
}

}  // namespace launcher
