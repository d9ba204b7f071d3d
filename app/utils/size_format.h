#pragma once

#include <QString>

namespace launcher {

// Short size texts for messages and the update screen. 1 MB = 1048576 bytes, 1 GB = 1073741824.

// "未知大小" for 0 or less; "500.00 MB" below 1 GB; "1.5 GB" from 1 GB on.
QString formatBytes(qint64 bytes);
// "未知大小" for 0 or less; else megabytes with two decimals.
QString formatMegabytes(qint64 bytes);
// At 1 MB per second: "耗时未知", "预计不到 1 分钟" or "预计 N 分钟" with N rounded up.
QString estimateDownloadTime(qint64 bytes);

}  // namespace launcher
