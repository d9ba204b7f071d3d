/*
 * Turns a download status into its qualified name and a DownloadProgress record into the texts
 * shown for it. Nothing here changes the record or keeps state between calls, so the texts of one
 * record agree with each other. The bar and the percentage clamp the progress fraction the same
 * way, while size and remaining time come from the byte counts alone.
 */
#include "app/models/download_progress.h"

#include <algorithm>
#include <cmath>

namespace launcher {

QString toString(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::idle: return QStringLiteral("DownloadStatus.idle");
    case DownloadStatus::checking: return QStringLiteral("DownloadStatus.checking");
    case DownloadStatus::downloading: return QStringLiteral("DownloadStatus.downloading");
    case DownloadStatus::installing: return QStringLiteral("DownloadStatus.installing");
    case DownloadStatus::completed: return QStringLiteral("DownloadStatus.completed");
    case DownloadStatus::failed: return QStringLiteral("DownloadStatus.failed");
  }
  return QStringLiteral("DownloadStatus.idle");
}

}  // namespace launcher

namespace launcher {

namespace {

// 1024 * 1024 as a double, so dividing a whole byte count by it keeps the fraction: 1572864 gives
// 1.50.
constexpr double kMegabyte = 1048576.0;

double clampedProgress(double progress) { return std::clamp(progress, 0.0, 1.0); }

}  // namespace

std::optional<double> DownloadProgress::determinateValue() const {
  if (totalBytes < 1) return std::nullopt;
  return clampedProgress(progress);
}

QString DownloadProgress::speedText() const {
  if (speed < 1024) return QString::number(speed, 'f', 0) + QStringLiteral(" B/s");
  if (speed < kMegabyte) return QString::number(speed / 1024, 'f', 2) + QStringLiteral(" KB/s");
  return QString::number(speed / kMegabyte, 'f', 2) + QStringLiteral(" MB/s");
}

std::optional<QString> DownloadProgress::etaText() const {
  // Written as !(speed > 0) so that NaN is turned away too; what remains has a positive divisor
  // and bytes left.
  if (!(speed > 0) || totalBytes <= 0 || downloadedBytes >= totalBytes) return std::nullopt;
  const double seconds = static_cast<double>(totalBytes - downloadedBytes) / speed;
  // The unit is chosen before rounding up: 90 seconds gives 2 minutes, while 59.5 stays in seconds
  // and shows 60.
  if (seconds >= 60) {
    return QStringLiteral("预计还需 %1 分钟").arg(static_cast<qint64>(std::ceil(seconds / 60)));
  }
  return QStringLiteral("预计还需 %1 秒").arg(static_cast<qint64>(std::ceil(seconds)));
}

QString DownloadProgress::sizeText() const {
  return QString::number(downloadedBytes / kMegabyte, 'f', 2) + QStringLiteral(" MB / ") +
         QString::number(totalBytes / kMegabyte, 'f', 2) + QStringLiteral(" MB") +
         (delta ? QStringLiteral("（增量）") : QString());
}

QString DownloadProgress::percentText() const {
  // 0.125 gives 12.5, then floor(13.0), so "13%". From 0.995 upwards it reads "100%" although the
  // work may not be finished.
  const auto percent = static_cast<int>(std::floor(clampedProgress(progress) * 100 + 0.5));
  return QString::number(percent) + QLatin1Char('%');
}

}  // namespace launcher
