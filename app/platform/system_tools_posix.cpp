#include "app/platform/system_tools_posix.h"

#include <sys/statvfs.h>

#include <QFile>
#include <cerrno>
#include <limits>

namespace launcher {

QCoro::Task<std::optional<qint64>> PosixSystemTools::freeBytes(QString folder) {
  struct statvfs info {};
  if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
    throw Failure(QStringLiteral("无法读取 %1 的剩余空间: %2").arg(folder, qt_error_string(errno)));
  }
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
  const auto blocks = static_cast<unsigned long long>(info.f_bavail);
  const auto blockSize = static_cast<unsigned long long>(info.f_frsize);
  if (blockSize != 0 && blocks > kMax / blockSize) co_return std::numeric_limits<qint64>::max();
  co_return static_cast<qint64>(blocks * blockSize);
}

}  // namespace launcher
