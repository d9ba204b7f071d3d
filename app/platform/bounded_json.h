#pragma once

#include <nlohmann/json.hpp>

namespace launcher {

// Deeper than any file of ours nests. The parser builds any depth without recursing, but copying
// or printing a value recurses once per level, so a file nested a hundred thousand deep would
// overflow the stack there.
inline constexpr int kMaxJsonDepth = 64;

// The document in [begin, end), or a discarded value when it is not JSON or nests deeper than
// kMaxJsonDepth.
template <typename Json>
Json parseBoundedJson(const char* begin, const char* end) {
  bool tooDeep = false;
  Json value = Json::parse(
      begin, end,
      [&tooDeep](int depth, typename Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) tooDeep = true;
        return !tooDeep;
      },
      /*allow_exceptions=*/false);
  if (tooDeep) return Json(Json::value_t::discarded);
  return value;
}

}  // namespace launcher
