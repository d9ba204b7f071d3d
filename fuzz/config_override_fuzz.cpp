// The site override file (config.json next to the launcher's data) read at start.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/config/app_config.h"
#include "app/vantrel/api_endpoints.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/process_state.h"

using launcher::AppConfig;
using vantrel::ApiEndpoints;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startQt();
  // Every path the configuration builds lies under the local data folder.
  qputenv("LOCALAPPDATA", fuzzsupport::scratchFolder().toUtf8());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = AppConfig::overrideConfigPath();
  FUZZ_CHECK(QDir().mkpath(QFileInfo(path).absolutePath()));
  const QByteArray bytes = fuzzsupport::bytesOf(data, size);
  {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
  }

  testsupport::ProcessState::resetAppConfig();
  AppConfig::loadRuntimeOverrides({});

  // Whatever the file says, the launcher ends up with usable, distinct base URLs.
  const QStringList candidates = AppConfig::apiCandidateUrls();
  FUZZ_CHECK(!candidates.isEmpty());
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    FUZZ_CHECK(!AppConfig::_normalizeUrl(candidates[i]).isEmpty());
    FUZZ_CHECK(ApiEndpoints::normalize(candidates[i]) == candidates[i]);
    FUZZ_CHECK(candidates.indexOf(candidates[i]) == i);
  }
  if (const auto& runtime = AppConfig::runtimeApiBaseUrl()) {
    FUZZ_CHECK(candidates.first() == ApiEndpoints::normalize(*runtime));
  }
  FUZZ_CHECK(candidates.contains(AppConfig::liveBaseUrl()));

  // A file that is there is only read, never rewritten.
  QFile file(path);
  FUZZ_CHECK(file.open(QIODevice::ReadOnly));
  FUZZ_CHECK(file.readAll() == bytes);
  return 0;
}
