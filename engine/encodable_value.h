#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, int64_t, double, std::string, EncodableList, EncodableMap>;

// One value that crosses a channel. Text is UTF-8. Use std::get / std::get_if /
// std::holds_alternative on it like on the variant it is.
class EncodableValue : public EncodableVariant {
 public:
  EncodableValue() = default;
  EncodableValue(bool value) : EncodableVariant(value) {}
  // Every integer type lands in int64_t so that 5, 5L and int64_t{5} are the same value.
  template <std::integral T>
  requires(!std::same_as<T, bool>) EncodableValue(T value)
      : EncodableVariant(static_cast<int64_t>(value)) {}
  EncodableValue(double value) : EncodableVariant(value) {}
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue(std::string_view text) : EncodableVariant(std::string(text)) {}
  EncodableValue(std::string text) : EncodableVariant(std::move(text)) {}
  EncodableValue(EncodableList list) : EncodableVariant(std::move(list)) {}
  EncodableValue(EncodableMap map) : EncodableVariant(std::move(map)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  // Null when the value holds another kind.
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(static_cast<const EncodableVariant*>(this));
  }

  // A total order, so values can be map keys: first by kind (in variant order), then by
  // content. Doubles follow the IEEE total order, so NaN equals itself and -0.0 < 0.0.
  friend std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b);
  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

}  // namespace engine
