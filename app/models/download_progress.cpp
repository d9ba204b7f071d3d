#include "app/models/download_progress.h"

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
