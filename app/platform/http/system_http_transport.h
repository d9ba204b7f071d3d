#pragma once

#include <memory>

#include "app/platform/http/http_transport.h"

namespace launcher {

// The transport requests go out on unless a caller hands in its own: Qt's network stack over the
// thread's shared QNetworkAccessManager (QtHttpTransport). That stack lives in a module of its own
// ("launcher_network" beside the program), opened at the first exchange or preconnect, so the
// start's first frame never waits for QtNetwork and the libraries it brings. A module that
// cannot be opened fails each exchange with an HttpException that says why.
std::unique_ptr<HttpTransport> makeSystemHttpTransport();

}  // namespace launcher
