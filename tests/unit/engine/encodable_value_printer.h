/*
 * Writes an EncodableValue as nested text by visiting its variant and recursing through PrintTo
 * for list items, map keys and map values; GoogleTest finds PrintTo by argument-dependent lookup
 * when it reports a failure.
 */
#pragma once

#include <ostream>
#include <string>

#include "engine/encodable_value.h"

namespace engine {

// Readable values in failure messages.
inline void PrintTo(const EncodableValue& value, std::ostream* out) {
  struct Printer {
    std::ostream* out;
    void operator()(std::monostate) const { *out << "null"; }
    void operator()(bool v) const { *out << (v ? "true" : "false"); }
    void operator()(int64_t v) const { *out << v; }
    // The suffix tells a double from an integer: 5.0 prints as 5d, 5 as 5.
    void operator()(double v) const { *out << v << 'd'; }
    void operator()(const std::string& v) const { *out << '"' << v << '"'; }
    void operator()(const EncodableList& v) const {
      *out << '[';
      for (const auto& item : v) PrintTo(item, out), *out << ',';
      *out << ']';
    }
    void operator()(const EncodableMap& v) const {
      *out << '{';
      for (const auto& [key, item] : v)
        PrintTo(key, out), *out << ':', PrintTo(item, out), *out << ',';
      *out << '}';
    }
  };
  std::visit(Printer{out}, static_cast<const EncodableVariant&>(value));
}

}  // namespace engine
