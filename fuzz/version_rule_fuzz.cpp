// The version rule: up to three version texts, one a line, compared in every pairing.
#include <QStringList>

#include "app/services/version_cache_service.h"
#include "fuzz/fuzz_support.h"

using launcher::VersionCacheService;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QStringList texts = QString::fromUtf8(fuzzsupport::bytesOf(data, size)).split(QLatin1Char('\n'));
  while (texts.size() < 3) texts << QString();
  const QString& a = texts[0];
  const QString& b = texts[1];
  const QString& c = texts[2];

  FUZZ_CHECK(!VersionCacheService::_parseVersion(a).isEmpty());
  const auto compare = &VersionCacheService::_compareVersions;
  FUZZ_CHECK(compare(a, a) == 0);
  const int ab = compare(a, b);
  const int bc = compare(b, c);
  const int ac = compare(a, c);
  FUZZ_CHECK(ab >= -1 && ab <= 1);
  FUZZ_CHECK(compare(b, a) == -ab);
  // A total order: no cycles, and equal texts compare alike against a third.
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0);
  if (ab >= 0 && bc >= 0) FUZZ_CHECK(ac >= 0);
  if (ab == 0) FUZZ_CHECK(ac == bc);
  return 0;
}
