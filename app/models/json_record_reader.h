/*
 * Wraps one parsed JSON object and hands out its values by key, checking presence and type on the
 * way. The constructor refuses anything but an object, which lets the getters look keys up
 * directly. Required getters go through _required and then test the type, while optional ones
 * treat a missing key and null alike. Every refusal is thrown as a FormatFailure. The reader only
 * borrows the record name and the JSON, so both must outlive it.
 */
#pragma once

#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/platform/failure.h"

namespace launcher {

// Reads the keys of one JSON object with the wire type rules; every failure names the
// record and the key.
template <typename Json>
class JsonRecordReader {
 public:
  JsonRecordReader(const char* record, const Json& json) : _record(record), _json(json) {
    if (!json.is_object()) {
      throw FormatFailure(QStringLiteral("%1: expected a JSON object, got %2")
                              .arg(QLatin1String(_record), QLatin1String(json.type_name())));
    }
  }

  QString requiredString(const char* key) const {
    const Json& value = _required(key);
    if (!value.is_string()) _wrongType(key, "a string", value);
    return QString::fromStdString(value.template get<std::string>());
  }

  bool requiredBool(const char* key) const {
    const Json& value = _required(key);
    if (!value.is_boolean()) _wrongType(key, "a boolean", value);
    return value.template get<bool>();
  }

  // Any JSON number; a fraction is truncated toward zero.
  qint64 requiredInt64(const char* key) const {
    // The unsigned test comes first because nlohmann's is_number_integer is also true for unsigned
    // values. Without it, 9223372036854775808 would skip the range check and turn negative.
    const Json& value = _required(key);
    if (value.is_number_unsigned()) {
      const auto number = value.template get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) _outOfRange(key);
      return static_cast<qint64>(number);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float()) {
      const double number = value.template get<double>();
      // 2^63 is exact as a double; everything in [-2^63, 2^63) truncates into range.
      constexpr double kLimit = 9223372036854775808.0;
      // Converting a double that does not fit is undefined behaviour, so NaN, infinities and
      // values beyond the range stop here. The limits are uneven because -2^63 itself fits and
      // 2^63 does not.
      if (!std::isfinite(number) || number >= kLimit || number < -kLimit) _outOfRange(key);
      return static_cast<qint64>(number);  // truncates toward zero
    }
    _wrongType(key, "a number", value);
  }

  // Absent or null reads as nothing.
  std::optional<QString> optionalString(const char* key) const {
    const auto it = _json.find(key);
    if (it == _json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) _wrongType(key, "a string or null", *it);
    return QString::fromStdString(it->template get<std::string>());
  }

  // The value when present and not null.
  const Json* optionalObject(const char* key) const {
    // The result points into the wrapped JSON, so it is valid only while that value lives
    // unchanged.
    const auto it = _json.find(key);
    if (it == _json.end() || it->is_null()) return nullptr;
    if (!it->is_object()) _wrongType(key, "an object or null", *it);
    return &*it;
  }

 private:
  // A key holding null counts as present here; the caller's type check then refuses it.
  const Json& _required(const char* key) const {
    const auto it = _json.find(key);
    if (it == _json.end()) {
      throw FormatFailure(QStringLiteral("%1: required key \"%2\" is missing")
                              .arg(QLatin1String(_record), QLatin1String(key)));
    }
    return *it;
  }

  // [[noreturn]] lets requiredInt64 end in this call without a return value.
  [[noreturn]] void _wrongType(const char* key, const char* expected, const Json& value) const {
    throw FormatFailure(QStringLiteral("%1: key \"%2\" must be %3, got %4")
                            .arg(QLatin1String(_record), QLatin1String(key),
                                 QLatin1String(expected), QLatin1String(value.type_name())));
  }

  [[noreturn]] void _outOfRange(const char* key) const {
    throw FormatFailure(QStringLiteral("%1: key \"%2\" is out of the range of a 64-bit integer")
                            .arg(QLatin1String(_record), QLatin1String(key)));
  }

  const char* _record;
  const Json& _json;
};

}  // namespace launcher
