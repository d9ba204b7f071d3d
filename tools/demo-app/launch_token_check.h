#pragma once

#include <QString>
#include <cstdint>
#include <variant>

namespace demoapp {

inline constexpr std::int64_t kTokenLifetimeMs = 300000;

struct AcceptedToken {
  std::int64_t timestamp = 0;
};

// Why a token was refused, as one line for standard error.
struct RefusedToken {
  QString reason;
};

using TokenCheck = std::variant<AcceptedToken, RefusedToken>;

// Reads and verifies "launch_token.json" at tokenPath against the launch key at time nowMs.
TokenCheck checkLaunchToken(const QString& tokenPath, std::int64_t nowMs);

}  // namespace demoapp
