#pragma once

#include "app/platform/system_tools.h"

namespace launcher {

// Answers the same questions from the C library and /proc, so the launcher runs here end to end.
class PosixSystemTools final : public SystemTools {
 public:
  // Space an unprivileged user may fill. Raises Failure when the folder cannot be examined.
  QCoro::Task<std::optional<qint64>> freeBytes(QString folder) override;
};

}  // namespace launcher
