// The network module (launcher_network): Qt's network stack and our transport over it, opened by
// the program at its first exchange (system_http_transport.cpp). It holds its own copy of the few
// platform pieces the transport uses; only its entry is exported.
#include "app/platform/http/network_module.h"

#include "app/platform/http/qt_http_transport.h"
#include "app/platform/http/user_agent.h"

extern "C" Q_DECL_EXPORT launcher::HttpTransport* launcher_network_transport(const char* userAgent,
                                                                             qsizetype length) {
  // This module's copy of the setting; the program's own is not visible from here.
  launcher::setUserAgent(QByteArray(userAgent, length));
  return new launcher::QtHttpTransport();
}
