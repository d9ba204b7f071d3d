#pragma once

#include <string>

#include "engine/encodable_value.h"

namespace engine {

// A named call with one argument value (null when there is none).
struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

}  // namespace engine
