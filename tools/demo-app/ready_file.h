#pragma once

#include <QString>
#include <cstdint>

namespace demoapp {

// Writes "launch_ready.json" for the token's timestamp in one step, so the launcher's poll never
// reads half a file. Empty on success, else the reason.
QString writeReadyFile(const QString& readyPath, std::int64_t tokenTimestamp);

}  // namespace demoapp
