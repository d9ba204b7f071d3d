#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

#include "app/platform/http/cancel_token.h"
#include "app/platform/http/http_client.h"
#include "app/services/download_stall_guard.h"

namespace launcher {

// One answered request for a package: the response head with its unread body, the guard that
// watches it, and how much of the partial file the request asked to continue.
struct OpenedDownload {
  HttpResponse response;
  std::shared_ptr<DownloadStallGuard> guard;
  qint64 existing = 0;

  // The body continues the partial file; otherwise it is the whole package.
  bool resumed() const { return response.statusCode() == 206 && existing > 0; }
  // What the answer says its body holds; 0 when it does not say.
  qint64 contentLength() const;
};

// Asks the mirrors of `url` for the package after the first `existing` bytes, which are in the
// partial file. Each request is guarded against stalls of `stallLimit`. A 416 drops the partial
// file and fails; a part that does not start where ours ends drops it and asks for the whole.
QCoro::Task<OpenedDownload> openDownload(HttpClient& client, QString url, QString partialPath,
                                         qint64 existing, CancelToken token,
                                         std::chrono::milliseconds stallLimit);

}  // namespace launcher
