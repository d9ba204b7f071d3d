/*
 * Checks the codec from both sides: what it encodes must decode to an equal value, and bytes that
 * are cut short, overlong or wrongly built must give an empty optional. Values and texts run as
 * tables through parameterised tests, while malformed messages are put together by hand around
 * type bytes taken from the encoder. One nested value is shared by the round trips and the
 * truncation test. The ordering of EncodableValue is tested here too, because maps use values as
 * keys.
 */
#include "engine/standard_method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/qt_printers.h"
#include "tests/unit/engine/encodable_value_printer.h"

namespace engine {
namespace {

using Limits64 = std::numeric_limits<int64_t>;
using Limits32 = std::numeric_limits<int32_t>;

// Text, an integer and a list all serve as keys here, and 1234567890123 needs the wide integer
// form while 7 fits the narrow one. The list under 7 holds an empty list, an empty map and a null,
// which have no contents of their own to read.
EncodableValue nested() {
  return EncodableMap{
      {"appName", "pellamy"},
      {"timestamp", int64_t{1234567890123}},
      {int64_t{7}, EncodableList{EncodableList{}, EncodableMap{}, EncodableValue(), "收银端"}},
      {EncodableList{1, "k"}, EncodableMap{{false, -2.5}}},
  };
}

struct ValueCase {
  const char* name;
  EncodableValue value;
  friend void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }
};

class ValueRoundTripTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueRoundTripTest, DecodesToTheSameValue) {
  const EncodableValue& value = GetParam().value;
  const auto decoded = StandardMethodCodec::decodeValue(StandardMethodCodec::encodeValue(value));
  ASSERT_TRUE(decoded.has_value());
  // The nan row needs EncodableValue to treat NaN as equal to itself, unlike == on plain doubles.
  EXPECT_EQ(*decoded, value);
  EXPECT_EQ(decoded->index(), value.index());
}

// The integer rows straddle the change of width: 2147483647 fits four bytes, 2147483648 takes
// eight, and the negative end is alike. Sizes are written seven bits at a time, low bits first, so
// the long rows need two bytes: 300 becomes AC 02. The text with a NUL passes its length, as a
// plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueRoundTripTest,
    ::testing::Values(
        ValueCase{"null", EncodableValue()}, ValueCase{"true", true}, ValueCase{"false", false},
        ValueCase{"zero", 0}, ValueCase{"minus_one", -1}, ValueCase{"int32_max", Limits32::max()},
        ValueCase{"int32_min", Limits32::min()},
        ValueCase{"past_int32_max", int64_t{Limits32::max()} + 1},
        ValueCase{"past_int32_min", int64_t{Limits32::min()} - 1},
        ValueCase{"int64_max", Limits64::max()}, ValueCase{"int64_min", Limits64::min()},
        ValueCase{"double", 3.25}, ValueCase{"negative_zero", -0.0},
        ValueCase{"nan", std::numeric_limits<double>::quiet_NaN()},
        ValueCase{"infinity", std::numeric_limits<double>::infinity()},
        ValueCase{"minus_infinity", -std::numeric_limits<double>::infinity()},
        ValueCase{"denormal", std::numeric_limits<double>::denorm_min()},
        ValueCase{"empty_text", ""}, ValueCase{"chinese_text", "收银端"},
        ValueCase{"text_with_nul", std::string("a\0b", 3)},
        ValueCase{"four_byte_text", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        ValueCase{"long_text", std::string(300, 'x')}, ValueCase{"empty_list", EncodableList{}},
        ValueCase{"empty_map", EncodableMap{}},
        ValueCase{"long_list", EncodableList(200, EncodableValue(true))},
        ValueCase{"nested", nested()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodableValueTest, OrdersEveryKindTotallySoAnyValueCanBeAKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Of equal keys the first one is kept, so {nan, 2} is discarded and eight entries leave seven.
  // Integer 1, double 1.0, text "1" and true stay apart because the kind takes part in the
  // comparison, and the sign separates the two zeros.
  EncodableMap map{{nan, 1}, {nan, 2}, {-0.0, 3}, {0.0, 4}, {"1", 5}, {1, 6}, {1.0, 7}, {true, 8}};
  EXPECT_EQ(map.size(), 7u);  // the two NaN keys are one key; the rest all differ
  EXPECT_EQ(map.at(nan), EncodableValue(1));
  EXPECT_LT(EncodableValue(-0.0), EncodableValue(0.0));
  // A list that is a prefix of another sorts before it.
  EXPECT_LT(EncodableValue(EncodableList{1}), EncodableValue(EncodableList{1, 0}));
  EXPECT_NE(EncodableValue(int64_t{5}), EncodableValue(5.0));
  // An int is stored as int64_t, so the width of the source type makes no difference.
  EXPECT_EQ(EncodableValue(5), EncodableValue(int64_t{5}));
}

TEST(StandardMethodCodecTest, AcceptsBothIntegerWidthsOnDecode) {
  const auto small = StandardMethodCodec::encodeValue(-2);
  const auto large = StandardMethodCodec::encodeValue(Limits64::min());
  ASSERT_EQ(small.size(), 5u);  // one type byte and four bytes
  ASSERT_EQ(large.size(), 9u);
  // The wide form of a value that would fit the narrow one still decodes.
  ByteBuffer wideSmall{large[0], 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // large[0] supplies the type byte of the wide form; FE followed by seven FF is -2 in
  // little-endian two's complement.
  EXPECT_EQ(StandardMethodCodec::decodeValue(wideSmall), EncodableValue(-2));
  EXPECT_EQ(StandardMethodCodec::decodeValue(small), EncodableValue(-2));
}

// The flag valid is the expected result of isValidUtf8 and also of decoding a message that
// contains the bytes.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  friend void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }
};

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextTest, TextDecodesOnlyWhenValidUtf8) {
  const auto& c = GetParam();
  EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  // Inside a nested value too: the whole value fails.
  const EncodableValue value = EncodableMap{{"appName", EncodableList{"ok", c.bytes}}};
  // Encoding lets the bad text through and decoding refuses it. One bad string inside a list
  // inside a map empties the whole result; no partial value comes back.
  const auto decoded = StandardMethodCodec::decodeValue(StandardMethodCodec::encodeValue(value));
  EXPECT_EQ(decoded.has_value(), c.valid);
  // Map keys are held to the same rule as values.
  const auto key = StandardMethodCodec::decodeValue(
      StandardMethodCodec::encodeValue(EncodableMap{{c.bytes, 1}}));
  EXPECT_EQ(key.has_value(), c.valid);
}

// Several rows sit on either side of a limit: ED 9F BF is U+D7FF and valid, ED A0 80 would be
// U+D800, a surrogate; F4 8F BF BF is U+10FFFF, the highest code point, and F4 90 80 80 lies past
// it. Overlong rows use more bytes than needed: C0 AF would spell 2F, a slash. The literal in
// cut_before_ascii is split because "a" is a hex digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8TextTest,
    ::testing::Values(Utf8Case{"ascii", "pellamy", true}, Utf8Case{"chinese", "收银端", true},
                      Utf8Case{"last_before_surrogates", "\xED\x9F\xBF", true},
                      Utf8Case{"first_after_surrogates", "\xEE\x80\x80", true},
                      Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"lone_continuation", "a\x80", false},
                      Utf8Case{"overlong_two_bytes", "\xC0\xAF", false},
                      Utf8Case{"overlong_nul", "\xC0\x80", false},
                      Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", false},
                      Utf8Case{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", false},
                      Utf8Case{"high_surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"low_surrogate", "\xED\xBF\xBF", false},
                      Utf8Case{"above_max", "\xF4\x90\x80\x80", false},
                      Utf8Case{"five_byte_form", "\xF8\x88\x80\x80\x80", false},
                      Utf8Case{"ff_byte", "\xFF", false},
                      Utf8Case{"cut_sequence", "\xE6\x94", false},
                      Utf8Case{"cut_before_ascii",
                               "\xE6\x94"
                               "a",
                               false},
                      Utf8Case{"latin1", "caf\xE9", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandardMethodCodecTest, RejectsEveryTruncationAndTrailingBytes) {
  const ByteBuffer value = StandardMethodCodec::encodeValue(nested());
  const ByteBuffer call = StandardMethodCodec::encodeMethodCall({"onAppLaunched", nested()});
  const ByteBuffer error = StandardMethodCodec::encodeErrorEnvelope("E", "message", nested());
  const ByteBuffer success = StandardMethodCodec::encodeSuccessEnvelope(nested());
  // n stops one short of the size, so each proper prefix is tried, the empty one included, and the
  // complete message is not.
  for (size_t n = 0; n < value.size(); ++n)
    EXPECT_FALSE(StandardMethodCodec::decodeValue(std::span(value).first(n))) << n;
  for (size_t n = 0; n < call.size(); ++n)
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(std::span(call).first(n))) << n;
  for (size_t n = 0; n < error.size(); ++n)
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(std::span(error).first(n))) << n;
  for (size_t n = 0; n < success.size(); ++n)
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(std::span(success).first(n))) << n;

  // A decoder must use up its whole input, so one spare byte after a complete message is a
  // failure. Each message also goes to the decoders it was not made for. The loop copies because
  // push_back changes the buffer.
  for (ByteBuffer bytes : {value, call, error, success}) {
    bytes.push_back(0);
    EXPECT_FALSE(StandardMethodCodec::decodeValue(bytes));
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(bytes));
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(bytes));
  }
}

TEST(StandardMethodCodecTest, RejectsMalformedStructure) {
  // The first byte of an encoding is its type byte; taking it from the encoder keeps the numbers
  // out of this test.
  const uint8_t textTag = StandardMethodCodec::encodeValue("")[0];
  const uint8_t listTag = StandardMethodCodec::encodeValue(EncodableList{})[0];
  const uint8_t mapTag = StandardMethodCodec::encodeValue(EncodableMap{})[0];
  const uint8_t nullTag = StandardMethodCodec::encodeValue(EncodableValue())[0];
  const uint8_t trueTag = StandardMethodCodec::encodeValue(true)[0];

  EXPECT_FALSE(StandardMethodCodec::decodeValue(ByteBuffer{0xee})) << "unknown type byte";
  // 81 00 spells size 1 in two bytes where 01 alone would do.
  EXPECT_FALSE(StandardMethodCodec::decodeValue(ByteBuffer{textTag, 0x81, 0x00}))
      << "size not in shortest form";
  // These five bytes spell a count of 4294967295, with nothing left to read as items.
  EXPECT_FALSE(StandardMethodCodec::decodeValue(ByteBuffer{listTag, 0xff, 0xff, 0xff, 0xff, 0x0f}))
      << "count beyond the input";
  // Both entries map true to null: a repeated key fails the map even when the values agree.
  EXPECT_FALSE(
      StandardMethodCodec::decodeValue(ByteBuffer{mapTag, 2, trueTag, nullTag, trueTag, nullTag}))
      << "duplicate key";
  EXPECT_FALSE(StandardMethodCodec::decodeValue(ByteBuffer{textTag, 3, 'a', 'b'}))
      << "text shorter than its size";
  // Each pair of bytes opens a list of one item, so kMaxDepth pairs wrap that many lists around a
  // null. The second loop runs with <= and adds a single level, which is the whole difference
  // between accepted and refused.
  ByteBuffer deepEnough;
  for (int i = 0; i < StandardMethodCodec::kMaxDepth; ++i)
    deepEnough.insert(deepEnough.end(), {listTag, 1});
  deepEnough.push_back(nullTag);
  EXPECT_TRUE(StandardMethodCodec::decodeValue(deepEnough)) << "nesting at the limit";
  ByteBuffer tooDeep;
  for (int i = 0; i <= StandardMethodCodec::kMaxDepth; ++i)
    tooDeep.insert(tooDeep.end(), {listTag, 1});
  tooDeep.push_back(nullTag);
  EXPECT_FALSE(StandardMethodCodec::decodeValue(tooDeep)) << "nesting too deep";
  // A method call begins with its name as encoded text, so a list in that place is refused
  // although it is a valid value by itself.
  EXPECT_FALSE(
      StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeValue(EncodableList{1, 2})))
      << "a method name must be text";
  EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(ByteBuffer{0x07, nullTag}))
      << "unknown envelope";
}

TEST(StandardMethodCodecTest, RoundTripsMethodCallsAndEnvelopes) {
  const auto call = StandardMethodCodec::decodeMethodCall(
      StandardMethodCodec::encodeMethodCall({"startMonitoring", EncodableValue()}));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->method, "startMonitoring");
  EXPECT_TRUE(call->arguments.isNull());

  const auto success =
      StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(nested()));
  ASSERT_TRUE(success);
  // Checked with ASSERT because std::get throws if the variant holds the other alternative.
  ASSERT_TRUE(std::holds_alternative<MethodSuccess>(*success));
  EXPECT_EQ(std::get<MethodSuccess>(*success).value, nested());

  const auto error = StandardMethodCodec::decodeEnvelope(
      StandardMethodCodec::encodeErrorEnvelope("E42", "没有窗口", EncodableList{1}));
  ASSERT_TRUE(error);
  ASSERT_TRUE(std::holds_alternative<MethodError>(*error));
  EXPECT_EQ(std::get<MethodError>(*error).code, "E42");
  EXPECT_EQ(std::get<MethodError>(*error).message, "没有窗口");
  EXPECT_EQ(std::get<MethodError>(*error).details, EncodableValue(EncodableList{1}));

  // Zero bytes mean "not implemented" between channels, so a caller has to recognise an empty
  // reply before it decodes an envelope.
  EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(ByteBuffer{}))
      << "not implemented is no envelope";
}

}  // namespace
}  // namespace engine
