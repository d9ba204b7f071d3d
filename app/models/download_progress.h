#pragma once

#include <QString>
#include <optional>

namespace launcher {

enum class DownloadStatus { idle, checking, downloading, installing, completed, failed };

// "DownloadStatus." + the value name.
QString toString(DownloadStatus status);

// Where a download or an installation stands. During an installation the byte counts hold
// archive entries (written, in the package) instead of bytes.
struct DownloadProgress {
  DownloadStatus status = DownloadStatus::idle;
  double progress = 0;
  qint64 downloadedBytes = 0;
  qint64 totalBytes = 0;
  double speed = 0;  // bytes per second over the last reporting interval
  std::optional<QString> errorMessage;

  DownloadProgress() = default;
  DownloadProgress(DownloadStatus status, double progress = 0, qint64 downloadedBytes = 0,
                   qint64 totalBytes = 0, double speed = 0,
                   std::optional<QString> errorMessage = std::nullopt)
      : status(status),
        progress(progress),
        downloadedBytes(downloadedBytes),
        totalBytes(totalBytes),
        speed(speed),
        errorMessage(std::move(errorMessage)) {}

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

}  // namespace launcher
