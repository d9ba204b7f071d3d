#pragma once

#include <QString>

namespace launcher {

// The version of the libzstd the program runs with, as "1.5.4": delta packages depend on it, so
// the start line carries it.
QString zstdVersionText();

}  // namespace launcher
