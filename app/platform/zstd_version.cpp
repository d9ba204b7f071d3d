/*
 * Asks the loaded library itself, not the header it was compiled with.
 */
#include "app/platform/zstd_version.h"

#include <zstd.h>

namespace launcher {

QString zstdVersionText() { return QString::fromLatin1(ZSTD_versionString()); }

}  // namespace launcher
