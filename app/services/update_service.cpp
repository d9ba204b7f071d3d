/*
 * Stores what the pipeline works with; the API client and the clock are kept by reference and must
 * outlive the service.
 */
#include "app/services/update_service.h"

namespace launcher {

UpdateService::UpdateService(UpdateApiClient& apiClient, DiskSpace diskSpace, Timings timings,
                             TransportFactory transports, const Clock& clock)
    : _apiClient(apiClient),
      _diskSpace(std::move(diskSpace)),
      _timings(timings),
      _transports(std::move(transports)),
      _clock(clock) {}

}  // namespace launcher
