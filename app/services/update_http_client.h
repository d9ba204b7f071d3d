#pragma once

#include <memory>

#include "app/platform/http/http_client.h"
#include "app/services/timings.h"

namespace launcher {

// Writes every request, response and failure of a client to the launcher log, then lets it go
// on unchanged.
class HttpLogInterceptor : public HttpInterceptor {
 public:
  void onRequest(HttpRequest& request) override;
  void onResponse(const HttpResponse& response) override;
  void onError(const HttpException& failure) override;
};

// The client for version requests: 10 s to connect, 30 s of silence at most while receiving,
// `deadline` for a whole answer of at most 1 MiB, "x-service: portal" on every request, absolute
// URLs only, JSON bodies, logged.
std::unique_ptr<HttpClient> createUpdateHttpClient(std::unique_ptr<HttpTransport> transport = {},
                                                   std::chrono::milliseconds deadline = Timings().checkDeadline);

}  // namespace launcher
