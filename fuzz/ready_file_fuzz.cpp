// The ready file the managed application writes once it is up. Its reader is private to the
// launch code, so this target compiles that file itself.
#include "app/services/launcher_service_launch.cpp"  // NOLINT(bugprone-suspicious-include)

#include <limits>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = fuzzsupport::bytesOf(data, size);
  const qint64 stamps[] = {0, -1, 1700000000123, std::numeric_limits<qint64>::max(),
                           std::numeric_limits<qint64>::min()};
  int matches = 0;
  for (const qint64 stamp : stamps) matches += launcher::isReadyRecordFor(bytes, stamp) ? 1 : 0;
  // One record names one launch.
  FUZZ_CHECK(matches <= 1);
  return 0;
}
