#pragma once

#include <QString>
#include <optional>

namespace launcher {

// One error screen: a short title, plain advice for shop staff, technical detail for support.
struct SplashError {
  SplashError() = default;
  SplashError(QString title, QString message, std::optional<QString> detail = std::nullopt,
              bool isWarning = false)
      : title(std::move(title)), message(std::move(message)), detail(std::move(detail)),
        isWarning(isWarning) {}

  QString title;
  QString message;
  std::optional<QString> detail;
  // Warning tone (amber) instead of the error tone (red).
  bool isWarning = false;

  friend bool operator==(const SplashError&, const SplashError&) = default;
};

}  // namespace launcher
