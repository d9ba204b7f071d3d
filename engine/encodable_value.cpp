/*
 * Puts any two values in one fixed order, which lets them serve as map keys. The operator at the
 * end settles values of different kinds by variant index and hands equal kinds to Compare, which
 * returns to that operator for the elements of lists and maps, so nested values follow the same
 * rules.
 */
#include "engine/encodable_value.h"

#include <algorithm>
#include <bit>

namespace engine {

namespace {

// IEEE total order: map the bits so that unsigned comparison orders the doubles.
uint64_t totalOrderKey(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  // Inverting a negative number makes larger magnitudes sort lower; setting the sign bit lifts the
  // others above every negative. So -0.0 becomes 0x7fffffffffffffff and 0.0 becomes
  // 0x8000000000000000, one step higher.
  return (bits & kSign) ? ~bits : (bits | kSign);
}

struct Compare {
  std::strong_ordering operator()(std::monostate, std::monostate) const {
    return std::strong_ordering::equal;
  }
  std::strong_ordering operator()(bool a, bool b) const { return a <=> b; }
  std::strong_ordering operator()(int64_t a, int64_t b) const { return a <=> b; }
  std::strong_ordering operator()(double a, double b) const {
    return totalOrderKey(a) <=> totalOrderKey(b);
  }
  std::strong_ordering operator()(const std::string& a, const std::string& b) const {
    return a <=> b;
  }
  std::strong_ordering operator()(const EncodableList& a, const EncodableList& b) const {
    // The first unequal item decides, and a list that is a prefix of the other comes first.
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }
  std::strong_ordering operator()(const EncodableMap& a, const EncodableMap& b) const {
    return std::lexicographical_compare_three_way(
        a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
          // Entries arrive in key order, so insertion order has no influence.
          if (auto byKey = x.first <=> y.first; byKey != 0) return byKey;
          return x.second <=> y.second;
        });
  }
  // std::visit needs an overload for every pair of kinds, even those that never meet.
  template <typename A, typename B>
  std::strong_ordering operator()(const A&, const B&) const {
    return std::strong_ordering::equal;  // unreachable: kinds differ and were compared first
  }
};

}  // namespace

std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b) {
  // The integer 5 sorts before the double 1.0, since int64_t has the lower index.
  if (auto byKind = a.index() <=> b.index(); byKind != 0) return byKind;
  return std::visit(Compare{}, static_cast<const EncodableVariant&>(a),
                    static_cast<const EncodableVariant&>(b));
}

}  // namespace engine
