#pragma once

#include <exception>
#include <memory>

#include "app/platform/http/http_client.h"
#include "app/platform/http/http_transport.h"

namespace vantrel {

// Points every request addressed to any API base URL at the one that is active now.
class ApiFailoverInterceptor : public launcher::HttpInterceptor {
 public:
  void onRequest(launcher::HttpRequest& request) override;
};

// Wraps a client's transport: when a base URL cannot be reached, the same exchange is repeated
// against the next candidate, and the one that answered becomes active. An answer with an error
// status is an answer: only failures to reach a server move on.
//
// Which failures move on to the next candidate (the client's kinds and causes):
//   connection time-out                                  next
//   send or receive time-out                             stop: the server took the request
//   certificate rejected                                 next
//   status rejected                                      stop
//   cancelled (kind, or the request's token cancelled)   stop
//   connection error caused by a socket failure          next
//   connection error caused by a broken HTTP exchange    stop: the server was reached
//   any other kind, caused by a TLS failure              next
//   any other kind, any other cause                      stop
//   a TLS failure thrown by the transport itself         next
//   anything else                                        stop
// A request body is sent again as it is; the requests that use this carry none or small ones.
class ApiFailoverAdapter : public launcher::HttpTransport {
 public:
  explicit ApiFailoverAdapter(std::unique_ptr<launcher::HttpTransport> inner);

  QCoro::Task<launcher::HttpExchange> fetch(const launcher::HttpRequest& request) override;
  void close() override;

  launcher::HttpTransport& inner() { return *_inner; }

  // Whether the failure of one attempt lets the next candidate try.
  static bool _tryNext(const launcher::HttpRequest& request, std::exception_ptr failure);
  static bool _isAbsolute(const QString& text);
  // Moves the request from one base URL to another; a part the move does not fit stays.
  static void _retargetInPlace(launcher::HttpRequest& request, const QString& from, const QString& to);
  static launcher::HttpRequest _retargeted(const launcher::HttpRequest& request, const QString& from,
                                           const QString& to);

 private:
  std::unique_ptr<launcher::HttpTransport> _inner;
};

// Installs both on the client, once: calling it again changes nothing.
void attachApiFailover(launcher::HttpClient& client);

}  // namespace vantrel
