#include "tests/support/process_state.h"

#include "app/config/app_config.h"
#include "app/platform/preference_store.h"
#include "app/utils/launcher_log.h"
#include "app/vantrel/api_endpoints.h"

namespace testsupport {

void ProcessState::resetLog() { launcher::Log::_reset(); }

void ProcessState::resetAppConfig() {
  launcher::AppConfig::_runtimeApiBaseUrl.reset();
  launcher::AppConfig::_runtimeFallbackUrls.clear();
  vantrel::ApiEndpoints::configure({});
}

void ProcessState::resetPreferences() {
  // In place: whatever still holds the shared store sees the fresh one.
  launcher::PreferenceStore::shared() = launcher::PreferenceStore(launcher::PreferenceStore::_sharedStorePath());
}

}  // namespace testsupport
