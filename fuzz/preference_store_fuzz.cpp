// The preferences file as the store finds it at start, then the version cache kept in it.
#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "app/platform/bounded_json.h"
#include "app/platform/clock.h"
#include "app/platform/preference_store.h"
#include "app/services/version_cache_service.h"
#include "fuzz/fuzz_support.h"

using launcher::PreferenceStore;
using launcher::VersionCacheService;

namespace {

class FixedClock final : public launcher::Clock {
 public:
  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QDir scratch(fuzzsupport::scratchFolder());
  const QString path = scratch.filePath(QString::fromLatin1(PreferenceStore::kFileName));
  QFile::remove(path + QStringLiteral(".broken"));
  {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
               static_cast<qint64>(size));
  }

  PreferenceStore store(path);
  const FixedClock clock;
  const VersionCacheService versions(store, clock);
  if (const auto cache = versions.getVersionCache()) {
    FUZZ_CHECK(cache->timestamp.isValid());
  }

  // A change is written and read back, and every text value of the file survives it.
  FUZZ_CHECK(store.setString(QStringLiteral("fuzz.marker"), QStringLiteral("值 ✓")));
  const PreferenceStore reopened(path);
  FUZZ_CHECK(reopened.getString(QStringLiteral("fuzz.marker")) == QStringLiteral("值 ✓"));
  // A file nested deeper than any store is set aside like one that is not JSON.
  const auto original = launcher::parseBoundedJson<nlohmann::ordered_json>(reinterpret_cast<const char*>(data),
                                                                           reinterpret_cast<const char*>(data) + size);
  if (original.is_object()) {
    for (const auto& [key, value] : original.items()) {
      if (key == "fuzz.marker" || !value.is_string()) continue;
      const QString name = QString::fromStdString(key);
      FUZZ_CHECK(reopened.getString(name) == QString::fromStdString(value.get<std::string>()));
    }
  }
  return 0;
}
