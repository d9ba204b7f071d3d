#include "app/utils/size_format.h"

namespace launcher {
namespace {

constexpr qint64 kMegabyte = 1048576;
constexpr qint64 kGigabyte = 1073741824;

// bytes / unit with the given number of decimals, ties rounded up. Integer arithmetic keeps
// exact halves (1.25 GB) from depending on how a double happens to print.
QString divideRounded(qint64 bytes, qint64 unit, int decimals) {
  qint64 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const qint64 scaled = bytes / unit * scale + (bytes % unit * scale * 2 + unit) / (unit * 2);
  return QStringLiteral("%1.%2")
      .arg(scaled / scale)
      .arg(scaled % scale, decimals, 10, QLatin1Char('0'));
}

}  // namespace

QString formatBytes(qint64 bytes) {
  if (bytes <= 0) return QStringLiteral("未知大小");
  if (bytes < kGigabyte) return formatMegabytes(bytes);
  return divideRounded(bytes, kGigabyte, 1) + QStringLiteral(" GB");
}

QString formatMegabytes(qint64 bytes) {
  if (bytes <= 0) return QStringLiteral("未知大小");
  return divideRounded(bytes, kMegabyte, 2) + QStringLiteral(" MB");
}

QString estimateDownloadTime(qint64 bytes) {
  if (bytes <= 0) return QStringLiteral("耗时未知");
  constexpr qint64 kMinute = 60 * kMegabyte;
  if (bytes < kMinute) return QStringLiteral("预计不到 1 分钟");
  const qint64 minutes = bytes / kMinute + (bytes % kMinute != 0 ? 1 : 0);
  return QStringLiteral("预计 %1 分钟").arg(minutes);
}

}  // namespace launcher
