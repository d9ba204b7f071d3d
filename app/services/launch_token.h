#pragma once

#include <QtGlobal>

namespace launcher {

// Identifies one launch attempt: the "timestamp" of the token written for it.
struct LaunchToken {
  qint64 timestamp = 0;
};

}  // namespace launcher
