#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

#include "app/config/app_config.h"
#include "app/models/launcher_error.h"
#include "app/platform/http/http_client.h"
#include "app/platform/sha256.h"
#include "app/platform/streaming_sha256.h"
#include "app/services/download_stall_meter.h"
#include "app/services/opened_download.h"
#include "app/services/partial_file_writer.h"
#include "app/services/progress_throttle.h"
#include "app/services/update_service.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

// The body is pulled in pieces of whatever the transport holds for us, up to this much: every
// piece also costs a hash step and a progress check.
constexpr qint64 kReadChunk = 524288;

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, with any extension.
bool isDeviceName(const QString& name) {
  static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                         QRegularExpression::CaseInsensitiveOption);
  return device.match(name.trimmed()).hasMatch();
}

}  // namespace

QString UpdateService::_packageFileName(const QString& url) {
  const QString path = QUrl(url).path(QUrl::FullyEncoded);
  const QString lastSegment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const QString name = QUrl::fromPercentEncoding(lastSegment.toUtf8());
  // The name comes from the server: anything that could name another folder, a drive or a
  // device on either system is refused.
  static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
  const bool plain = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
                     !name.contains(unsafe) && !name.endsWith(QLatin1Char('.')) &&
                     !name.endsWith(QLatin1Char(' ')) && !isDeviceName(name);
  return plain ? name : QStringLiteral("update.zip");
}

QString UpdateService::_partialFileName(const QString& packageFileName, const QString& version) {
  // The version is the server's too: only characters that cannot change the folder stay.
  QString safe;
  for (const QChar c : version) {
    const bool kept = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                      (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('.') ||
                      c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('_');
    safe += kept ? c : QLatin1Char('_');
  }
  if (safe.isEmpty()) safe = QStringLiteral("unknown");
  return packageFileName + QLatin1Char('.') + safe + QStringLiteral(".part");
}

QString UpdateService::_resolveDownloadUrl(const QString& url) {
  try {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) throw FormatFailure(QStringLiteral("无效的下载地址: ") + url);
    const QString live = AppConfig::liveBaseUrl();
    const QUrl liveUrl(live, QUrl::StrictMode);
    if (!liveUrl.isValid()) throw FormatFailure(QStringLiteral("无效的服务地址: ") + live);
    const QString host = parsed.host().toLower();
    if (host.isEmpty() || host == liveUrl.host().toLower()) return url;

    bool knownApiHost = false;
    for (const QString& candidate : AppConfig::apiCandidateUrls()) {
      if (QUrl(candidate).host().toLower() == host) knownApiHost = true;
    }
    if (!knownApiHost) return url;

    QString rewritten = live;
    while (rewritten.endsWith(QLatin1Char('/'))) rewritten.chop(1);
    rewritten += parsed.path(QUrl::FullyEncoded);
    if (parsed.hasQuery()) rewritten += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
    Log::w(QStringLiteral("下载地址跟随可用域名重写：") + url + QStringLiteral(" → ") + rewritten);
    return rewritten;
  } catch (const Failure& e) {
    Log::w(QStringLiteral("下载地址重写失败，按原地址下载: ") + e.toString());
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("下载地址重写失败，按原地址下载: ") + QString::fromUtf8(e.what()));
  }
  return url;
}

namespace {

// The lower-case form of a well-formed SHA-256 text; nothing for anything else, which then
// matches no file.
std::optional<QString> expectedDigest(const QString& checksum) {
  static const QRegularExpression kSha256Hex(QStringLiteral("^[0-9a-f]{64}$"));
  const QString expected = checksum.toLower();
  if (!kSha256Hex.match(expected).hasMatch()) return std::nullopt;
  return expected;
}

// How much of the partial file an earlier try left can be continued. A part as large as the
// package holds nothing to continue: it goes.
qint64 continuableBytes(const QString& partialPath, qint64 packageSize) {
  const qint64 existing = QFileInfo(partialPath).exists() ? QFileInfo(partialPath).size() : 0;
  if (packageSize > 0 && existing >= packageSize) {
    QFile::remove(partialPath);
    return 0;
  }
  return existing;
}

// A verified partial file becomes the package; any other is deleted and the download fails.
void keepOrDrop(bool verified, const QString& partialPath, const QString& finalPath) {
  if (verified) {
    if (QFileInfo::exists(finalPath) && !QFile::remove(finalPath)) {
      throw Failure(QStringLiteral("无法替换旧的安装包: ") + finalPath);
    }
    if (!QFile::rename(partialPath, finalPath)) {
      if (!QFileInfo::exists(partialPath)) throw SecurityBlockedException::packageRemoved(partialPath);
      throw Failure(QStringLiteral("无法保存下载好的安装包: ") + finalPath);
    }
    return;
  }
  // Security software may have taken the file while it was being read.
  if (!QFileInfo::exists(partialPath)) throw SecurityBlockedException::packageRemoved(partialPath);
  QFile::remove(partialPath);
  throw Failure(QStringLiteral("文件校验失败，下载的文件可能已损坏"));
}

}  // namespace

QCoro::Task<bool> UpdateService::_verifyChecksum(QString path, QString expectedChecksum) {
  const std::optional<QString> expectedText = expectedDigest(expectedChecksum);
  if (!expectedText) co_return false;
  const QString expected = *expectedText;
  // The future is made outside the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice, here the closure and its copy of the path.
  QFuture<QString> hashing = QtConcurrent::run([path] {
    try {
      return sha256OfFile(path);
    } catch (const Failure&) {
      return QString();
    }
  });
  const QString actual = co_await hashing;
  co_return actual == expected;
}

void UpdateService::cancelDownload() {
  if (_cancelToken) _cancelToken->cancel();
}

QCoro::Task<QString> UpdateService::downloadUpdate(ProgressCallback onProgress, VersionInfo info) {
  const CancelToken token;
  _cancelToken = token;
  const auto report = [&onProgress](DownloadProgress progress) {
    if (onProgress) onProgress(progress);
  };

  const QString tempDir = AppConfig::tempDir();
  if (!QDir().mkpath(tempDir)) throw Failure(QStringLiteral("无法创建临时目录: ") + tempDir);
  co_await _diskSpace.ensureEnoughFor(tempDir, info.fileSize);
  const QString url = _resolveDownloadUrl(info.downloadUrl);
  const QString finalPath = QDir(tempDir).filePath(_packageFileName(url));
  const QString partialPath = QDir(tempDir).filePath(_partialFileName(_packageFileName(url), info.version));

  std::exception_ptr failure;
  try {
    // g++ 12 mishandles a co_await inside a condition: each result is awaited into a local.
    bool finalIsVerified = false;
    if (QFileInfo::exists(finalPath)) finalIsVerified = co_await _verifyChecksum(finalPath, info.checksum);
    if (finalIsVerified) {
      report(DownloadProgress(DownloadStatus::downloading, 1.0, 0, 0, 0));
      co_return finalPath;
    }

    const qint64 existing = continuableBytes(partialPath, info.fileSize);
    report(DownloadProgress(DownloadStatus::downloading, 0.0, existing, info.fileSize, 0));

    HttpClientOptions options;
    options.connectTimeout = std::chrono::seconds(10);
    HttpClient client(options, _transports ? _transports() : nullptr);
    OpenedDownload opened =
        co_await openDownload(client, url, partialPath, existing, token, _timings.downloadStallGuard);
    HttpBodyStream& body = *opened.response.stream;
    const bool resumed = opened.resumed();
    qint64 counted = resumed ? opened.existing : 0;
    const qint64 total = info.fileSize > 0 ? info.fileSize : opened.contentLength() + counted;

    // The package is hashed as it arrives, so a fresh download is never read back; of a resumed
    // one only the part already on disk is read, once.
    StreamingSha256 hash;
    if (resumed) hash.feedFile(partialPath, opened.existing);
    ProgressThrottle throttle(_timings.progressThrottle, total, counted);
    {
      PartialFileWriter partial(partialPath);
      partial.open(resumed);
      DownloadStallMeter stalls(*opened.guard);
      try {
        while (true) {
          const std::optional<QByteArray> chunk = co_await stalls.read(body, kReadChunk);
          if (!chunk) break;
          counted += chunk->size();
          // A server that sends more than the package holds would fill the disk: stop here.
          if (info.fileSize > 0 && counted > info.fileSize) {
            partial.close();
            QFile::remove(partialPath);
            throw Failure(QStringLiteral("服务器发来的数据比安装包的大小还多，已丢弃"));
          }
          partial.write(*chunk);
          hash.feed(*chunk);
          co_await hash.backlogUnderLimit();
          stalls.received(chunk->size());
          if (const std::optional<DownloadProgress> progress = throttle.onReceived(counted)) report(*progress);
        }
        partial.flush();
      } catch (...) {
        body.abort();
        partial.close();
        throw;
      }
    }
    report(DownloadProgress(DownloadStatus::downloading, 1.0, counted, total, 0));

    if (!QFileInfo::exists(partialPath)) throw SecurityBlockedException::packageRemoved(partialPath);
    const std::optional<QString> digest = co_await hash.finish();
    bool partialIsVerified = false;
    if (digest) {
      partialIsVerified = expectedDigest(info.checksum) == *digest;
    } else {
      // Part of the file could not be read while it was hashed: it is read again whole.
      partialIsVerified = co_await _verifyChecksum(partialPath, info.checksum);
    }
    keepOrDrop(partialIsVerified, partialPath, finalPath);
    co_return finalPath;
  } catch (...) {
    failure = std::current_exception();
  }
  if (token.isCancelled()) throw Failure(QStringLiteral("下载已取消"));
  std::rethrow_exception(failure);
}

}  // namespace launcher
