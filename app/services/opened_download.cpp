#include "app/services/opened_download.h"

#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <optional>

#include "app/utils/launcher_log.h"
#include "app/vantrel/download_mirrors.h"

namespace launcher {

namespace {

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

qint64 OpenedDownload::contentLength() const {
  const auto header = findHeader(response.head.headers, "content-length");
  if (!header) return 0;
  bool ok = false;
  const qint64 value = header->trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

QCoro::Task<OpenedDownload> openDownload(HttpClient& client, QString url, QString partialPath,
                                         qint64 existing, CancelToken token,
                                         std::chrono::milliseconds stallLimit) {
  std::function<QCoro::Task<OpenedDownload>(QString)> attempt =
      [&client, token, &existing, stallLimit](QString candidate) -> QCoro::Task<OpenedDownload> {
    HttpRequest request;
    request.path = candidate;
    // Compressed transfer would make byte counts and resume offsets meaningless.
    request.headers.append({QByteArray("accept-encoding"), QByteArray("identity")});
    if (existing > 0)
      request.headers.append({"range", "bytes=" + QByteArray::number(existing) + "-"});
    request.responseType = ResponseType::stream;
    request.validateStatus = [](int status) { return status >= 200 && status <= 399; };
    request.followRedirects = true;
    request.receiveTimeout = std::chrono::milliseconds(0);
    auto guard = std::make_shared<DownloadStallGuard>(token, stallLimit);
    request.cancelToken = guard->token();
    guard->arm();
    try {
      HttpResponse response = co_await client.send(std::move(request));
      co_return OpenedDownload{std::move(response), guard, existing};
    } catch (const HttpException&) {
      // A server that took the request and never answered: the next mirror may do better.
      guard->rethrowAsStall();
    }
  };

  for (;;) {
    OpenedDownload opened;
    try {
      opened = co_await vantrel::DownloadMirrors::run<OpenedDownload>(url, attempt);
    } catch (...) {
      // A range past the end would fail the same way on every retry: start afresh next time.
      if (existing > 0 && isStatus(std::current_exception(), 416)) QFile::remove(partialPath);
      throw;
    }
    if (existing == 0 || opened.response.statusCode() != 206 ||
        rangeStartOf(opened.response) == existing) {
      co_return opened;
    }
    // A part that does not start where ours ends cannot be appended: start afresh.
    Log::w(QStringLiteral("续传的起点不对，重新下载: ") +
           QString::fromLatin1(findHeader(opened.response.head.headers, "content-range")
                                   .value_or("(无 Content-Range)")));
    opened.response.stream->abort();
    QFile::remove(partialPath);
    existing = 0;
  }
}

}  // namespace launcher
