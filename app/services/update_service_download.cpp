#include <QCoro/QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

#include "app/config/app_config.h"
#include "app/models/launcher_error.h"
#include "app/platform/http/http_client.h"
#include "app/platform/sha256.h"
#include "app/services/download_stall_guard.h"
#include "app/services/update_service.h"
#include "app/utils/launcher_log.h"
#include "app/vantrel/download_mirrors.h"

namespace launcher {

namespace {

// The body is pulled and written in large pieces: small writes cost more than the network on
// the slow disks of shop computers.
constexpr qint64 kReadChunk = 1048576;
constexpr qint64 kWriteBatch = 262144;
// At least this much must arrive within every stall window (60 s in the product: ~1 KB/s).
constexpr qint64 kMinimumProgressPerStallWindow = 65536;
// Pieces waiting for the hashing thread are held in memory, and a fast line outruns the hash:
// beyond this much, receiving waits for the oldest piece to be hashed.
constexpr qint64 kHashBacklogLimit = 2 * 1048576;

// One answered attempt: the response head with its unread body, and the guard that watches it.
struct OpenedDownload {
  HttpResponse response;
  std::shared_ptr<DownloadStallGuard> guard;
};

// Collects small network chunks into large file writes. Whatever was received reaches the
// file before it is closed, so a resume starts after the last byte that arrived.
class PartialFileWriter {
 public:
  explicit PartialFileWriter(const QString& path) : _file(path) {}
  ~PartialFileWriter() { close(); }

  void open(bool append) {
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!_file.open(mode)) {
      throw Failure(QStringLiteral("无法写入下载文件 %1: %2").arg(_file.fileName(), _file.errorString()));
    }
  }
  void write(const QByteArray& bytes) {
    _pending.append(bytes);
    if (_pending.size() >= kWriteBatch) flush();
  }
  void flush() {
    if (_pending.isEmpty() || !_file.isOpen()) return;
    const qint64 written = _file.write(_pending);
    _pending.clear();
    if (written < 0 || !_file.flush()) {
      throw Failure(QStringLiteral("写入下载文件失败 %1: %2").arg(_file.fileName(), _file.errorString()));
    }
  }
  // Never throws: used on the way out of a failure too.
  void close() noexcept {
    try {
      flush();
    } catch (...) {
    }
    _file.close();
  }

 private:
  QFile _file;
  QByteArray _pending;
};

qint64 contentLengthOf(const HttpResponse& response) {
  const auto header = findHeader(response.head.headers, "content-length");
  if (!header) return 0;
  bool ok = false;
  const qint64 value = header->trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

// The first byte of a 206 answer's "Content-Range: bytes N-M/T"; -1 when it does not say.
qint64 rangeStartOf(const HttpResponse& response) {
  const std::optional<QByteArray> header = findHeader(response.head.headers, "content-range");
  if (!header) return -1;
  static const QRegularExpression range(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/(\\d+|\\*)\\s*$"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = range.match(QString::fromLatin1(*header));
  if (!match.hasMatch()) return -1;
  bool ok = false;
  const qint64 start = match.captured(1).toLongLong(&ok);
  return ok ? start : -1;
}

bool isStatus(const std::exception_ptr& error, int status) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpException& e) {
    return e.response() && e.response()->statusCode == status;
  } catch (...) {
    return false;
  }
}

}  // namespace

namespace {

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

    qint64 existing = QFileInfo(partialPath).exists() ? QFileInfo(partialPath).size() : 0;
    if (info.fileSize > 0 && existing >= info.fileSize) {
      QFile::remove(partialPath);
      existing = 0;
    }
    report(DownloadProgress(DownloadStatus::downloading, 0.0, existing, info.fileSize, 0));

    HttpClientOptions options;
    options.connectTimeout = std::chrono::seconds(10);
    HttpClient client(options, _transports ? _transports() : nullptr);

    const auto stallLimit = _timings.downloadStallGuard;
    std::function<QCoro::Task<OpenedDownload>(QString)> attempt =
        [&client, token, &existing, stallLimit](QString candidate) -> QCoro::Task<OpenedDownload> {
      HttpRequest request;
      request.path = candidate;
      // Compressed transfer would make byte counts and resume offsets meaningless.
      request.headers.append({QByteArray("accept-encoding"), QByteArray("identity")});
      if (existing > 0) request.headers.append({"range", "bytes=" + QByteArray::number(existing) + "-"});
      request.responseType = ResponseType::stream;
      request.validateStatus = [](int status) { return status >= 200 && status <= 399; };
      request.followRedirects = true;
      request.receiveTimeout = std::chrono::milliseconds(0);
      auto guard = std::make_shared<DownloadStallGuard>(token, stallLimit);
      request.cancelToken = guard->token();
      guard->arm();
      try {
        HttpResponse response = co_await client.send(std::move(request));
        co_return OpenedDownload{std::move(response), guard};
      } catch (const HttpException&) {
        // A server that took the request and never answered: the next mirror may do better.
        if (guard->stalled()) throw guard->failure();
        throw;
      }
    };

    OpenedDownload opened;
    for (;;) {
      try {
        opened = co_await vantrel::DownloadMirrors::run<OpenedDownload>(url, attempt);
      } catch (...) {
        // A range past the end would fail the same way on every retry: start afresh next time.
        if (existing > 0 && isStatus(std::current_exception(), 416)) QFile::remove(partialPath);
        throw;
      }
      if (existing == 0 || opened.response.statusCode() != 206 || rangeStartOf(opened.response) == existing) break;
      // A part that does not start where ours ends cannot be appended: start afresh.
      Log::w(QStringLiteral("续传的起点不对，重新下载: ") +
             QString::fromLatin1(findHeader(opened.response.head.headers, "content-range").value_or("(无 Content-Range)")));
      opened.response.stream->abort();
      QFile::remove(partialPath);
      existing = 0;
    }
    HttpResponse& response = opened.response;
    DownloadStallGuard& guard = *opened.guard;

    const bool resumed = response.statusCode() == 206 && existing > 0;
    qint64 counted = resumed ? existing : 0;
    const qint64 total = info.fileSize > 0 ? info.fileSize : contentLengthOf(response) + counted;

    // The package is hashed as it arrives, so a fresh download is never read back; of a resumed
    // one only the part already on disk is read, once. One thread of its own takes the pieces in
    // order while this one goes on receiving and writing.
    auto digest = std::make_shared<Sha256>();
    auto digestCoversFile = std::make_shared<std::atomic<bool>>(true);
    auto hashing = std::make_unique<QThreadPool>();
    hashing->setMaxThreadCount(1);
    const auto hash = [&hashing, digest, digestCoversFile](std::function<bool()> step) {
      return QtConcurrent::run(hashing.get(), [digest, digestCoversFile, step = std::move(step)] {
        if (!*digestCoversFile) return;
        try {
          if (!step()) *digestCoversFile = false;
        } catch (const Failure&) {
          *digestCoversFile = false;
        }
      });
    };
    struct QueuedPiece {
      QFuture<void> hashed;
      qint64 bytes;
    };
    std::deque<QueuedPiece> queued;
    qint64 backlog = 0;
    // Counted as nothing held: pieces that arrive while it is read wait behind it.
    if (resumed) {
      queued.push_back(
          {hash([digest, partialPath, existing] { return digest->updateFromFile(partialPath, existing) == existing; }), 0});
    }

    QElapsedTimer sinceReport;
    sinceReport.start();
    qint64 lastReportedBytes = counted;
    {
      PartialFileWriter partial(partialPath);
      partial.open(resumed);
      try {
        // Silence is not the only stall: a trickle that keeps the line busy but brings less than
        // this in a whole stall window would keep the shop waiting for days.
        qint64 sinceArmed = 0;
        guard.arm();
        while (true) {
          std::optional<QByteArray> chunk;
          try {
            chunk = co_await response.stream->read(kReadChunk);
          } catch (const HttpException&) {
            if (guard.stalled()) throw guard.failure();
            throw;
          }
          if (!chunk) break;
          counted += chunk->size();
          // A server that sends more than the package holds would fill the disk: stop here.
          if (info.fileSize > 0 && counted > info.fileSize) {
            partial.close();
            QFile::remove(partialPath);
            throw Failure(QStringLiteral("服务器发来的数据比安装包的大小还多，已丢弃"));
          }
          partial.write(*chunk);
          queued.push_back({hash([digest, piece = *chunk] {
                              digest->update(piece);
                              return true;
                            }),
                            chunk->size()});
          backlog += chunk->size();
          while (!queued.empty() && (backlog > kHashBacklogLimit || queued.front().hashed.isFinished())) {
            QFuture<void> oldest = queued.front().hashed;
            co_await oldest;
            backlog -= queued.front().bytes;
            queued.pop_front();
          }
          sinceArmed += chunk->size();
          if (sinceArmed >= kMinimumProgressPerStallWindow) {
            guard.arm();
            sinceArmed = 0;
          }
          const qint64 elapsedMs = sinceReport.elapsed();
          if (elapsedMs >= _timings.progressThrottle.count() || (total >= 1 && counted >= total)) {
            const double speed =
                elapsedMs > 0 ? static_cast<double>(counted - lastReportedBytes) / (static_cast<double>(elapsedMs) / 1000.0) : 0;
            const double fraction = total >= 1 ? static_cast<double>(counted) / static_cast<double>(total) : 0;
            report(DownloadProgress(DownloadStatus::downloading, fraction, counted, total, speed));
            sinceReport.restart();
            lastReportedBytes = counted;
          }
        }
        guard.disarm();
        partial.flush();
      } catch (...) {
        guard.disarm();
        response.stream->abort();
        partial.close();
        throw;
      }
      partial.close();
    }
    report(DownloadProgress(DownloadStatus::downloading, 1.0, counted, total, 0));

    if (!QFileInfo::exists(partialPath)) throw SecurityBlockedException::packageRemoved(partialPath);
    // The pool runs in order: once this empty step has run, every piece is in the digest.
    QFuture<void> hashed = QtConcurrent::run(hashing.get(), [] {});
    co_await hashed;
    bool partialIsVerified = false;
    if (*digestCoversFile) {
      partialIsVerified = expectedDigest(info.checksum) == digest->hexDigest();
    } else {
      partialIsVerified = co_await _verifyChecksum(partialPath, info.checksum);
    }
    if (partialIsVerified) {
      if (QFileInfo::exists(finalPath) && !QFile::remove(finalPath)) {
        throw Failure(QStringLiteral("无法替换旧的安装包: ") + finalPath);
      }
      if (!QFile::rename(partialPath, finalPath)) {
        if (!QFileInfo::exists(partialPath)) throw SecurityBlockedException::packageRemoved(partialPath);
        throw Failure(QStringLiteral("无法保存下载好的安装包: ") + finalPath);
      }
      co_return finalPath;
    }
    // Security software may have taken the file while it was being read.
    if (!QFileInfo::exists(partialPath)) throw SecurityBlockedException::packageRemoved(partialPath);
    QFile::remove(partialPath);
    throw Failure(QStringLiteral("文件校验失败，下载的文件可能已损坏"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (token.isCancelled()) throw Failure(QStringLiteral("下载已取消"));
  std::rethrow_exception(failure);
}

}  // namespace launcher
