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
  // The bytes are a delta's, not the whole package's; the size text says so.
  bool delta = false;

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

  // Display texts shared by both screens. Numbers use a full stop and no grouping.

  // The bar's fill: none (a moving bar) while the total is unknown, else progress within 0..1.
  std::optional<double> determinateValue() const;
  // "512 B/s", "1.00 KB/s", "1.00 MB/s".
  QString speedText() const;
  // "预计还需 N 秒" below a minute, else "预计还需 N 分钟", both rounded up; none without a
  // speed, a total, or anything left.
  std::optional<QString> etaText() const;
  // "5.00 MB / 10.00 MB", followed by "（增量）" for a delta.
  QString sizeText() const;
  // Progress within 0..1 as a whole percentage, halves rounded up: "42%".
  QString percentText() const;

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

}  // namespace launcher
