#pragma once

#include <exception>

#include "app/models/launcher_error.h"

namespace launcher {

// The one place that looks at what kind of failure was thrown.
class ErrorClassifier {
 public:
  ErrorClassifier() = delete;

  // Any thrown object; never throws.
  static LauncherError classify(const std::exception_ptr& error) noexcept;
};

}  // namespace launcher
