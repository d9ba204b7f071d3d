// Kept apart from the launcher's registries: tests of the failover package link only that package.
#include "app/vantrel/download_mirrors.h"
#include "app/vantrel/remote_endpoints.h"
#include "tests/support/process_state.h"

namespace testsupport {

void ProcessState::resetDownloadMirrors() {
  vantrel::DownloadMirrors::_roots = vantrel::DownloadMirrors::builtinRoots();
  vantrel::DownloadMirrors::_preferred.reset();
}

void ProcessState::resetRemoteEndpoints() {
  using vantrel::RemoteEndpoints;
  RemoteEndpoints::_store.reset();
  RemoteEndpoints::_builtin.clear();
  RemoteEndpoints::_applied.clear();
  RemoteEndpoints::_appliedVersion = 0;
  RemoteEndpoints::_minimumVersion = 1;
  RemoteEndpoints::_inFlight.reset();
  RemoteEndpoints::_lastFetchAt.reset();
  RemoteEndpoints::_firstFetchAfter = nullptr;
  RemoteEndpoints::_transportFactory = nullptr;
  RemoteEndpoints::_clock = nullptr;
  RemoteEndpoints::_logSink = nullptr;
}

void ProcessState::useEndpointListTransport(std::function<std::unique_ptr<launcher::HttpTransport>()> factory) {
  vantrel::RemoteEndpoints::_transportFactory = std::move(factory);
}

void ProcessState::useEndpointListClock(const launcher::Clock* clock) { vantrel::RemoteEndpoints::_clock = clock; }

void ProcessState::useEndpointListLog(std::function<void(const QString&)> sink) {
  vantrel::RemoteEndpoints::_logSink = std::move(sink);
}

}  // namespace testsupport
