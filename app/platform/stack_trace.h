#pragma once

#include <QString>

namespace launcher {

// The calling thread's stack as text for ERROR entries; empty where the platform cannot tell.
QString currentStackTrace(int skipFrames = 1);

}  // namespace launcher
