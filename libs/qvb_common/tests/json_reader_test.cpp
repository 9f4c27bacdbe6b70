#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "qvb_common/json/buffered_value.h"
#include "qvb_common/json/json_reader.h"

namespace qvb_common::json {
namespace {

// Runs one reader over a whole text and gives "ok" or the displayed error.
using Reader = std::function<JsonResult<void>(JsonTextReader&)>;

template <class F>
Reader drop_value(F f) {
  return [f](JsonTextReader& r) -> JsonResult<void> {
    auto v = f(r);
    if (!v) return fail(v.error());
    return {};
  };
}

std::string run(const Reader& reader, std::string_view text) {
  JsonTextReader r(text);
  auto res = reader(r);
  return res ? "ok" : res.error().display();
}

const Reader kString = drop_value(read_json_string);
const Reader kBool = drop_value(read_json_bool);
const Reader kI64 = drop_value(read_json_i64);
const Reader kI32 = drop_value(read_json_i32);
const Reader kU32 = drop_value(read_json_u32);
const Reader kF32 = drop_value(read_json_float32);
const Reader kBytes = drop_value(read_json_bytes);
const Reader kBytesPair = drop_value(read_json_bytes_pair);
const Reader kStringMap = drop_value(read_json_string_map);
const Reader kNull = drop_value(read_json_null);
const Reader kValue = drop_value(read_json_value);
const Reader kSkip = [](JsonTextReader& r) { return r.skip_value(); };
const Reader kUnit = [](JsonTextReader& r) { return read_json_unit(r, "Data", "Close"); };

struct ErrorCase {
  const char* name;
  const Reader* reader;
  std::string text;
  std::string expected;
};

class JsonReaderErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JsonReaderErrorTest, GivesTheTextAndPosition) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(run(*c.reader, c.text), c.expected) << c.text;
}

std::string deep(char open, char close, int n) {
  return std::string(static_cast<size_t>(n), open) + std::string(static_cast<size_t>(n), close);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, JsonReaderErrorTest, ::testing::Values(
    // End of the text where a value belongs.
    ErrorCase{"empty", &kString, "", "EOF while parsing a value at line 1 column 0"},
    ErrorCase{"blank", &kI32, "  ", "EOF while parsing a value at line 1 column 2"},
    ErrorCase{"cut_word", &kBool, "tru", "EOF while parsing a value at line 1 column 3"},
    ErrorCase{"cut_minus", &kI64, "-", "EOF while parsing a value at line 1 column 1"},
    ErrorCase{"cut_fraction", &kI64, "1.", "EOF while parsing a value at line 1 column 2"},
    ErrorCase{"cut_exponent", &kI64, "1e", "EOF while parsing a value at line 1 column 2"},
    // Words and characters that begin no value.
    ErrorCase{"misspelt_true", &kBool, "trux", "expected ident at line 1 column 4"},
    ErrorCase{"misspelt_null", &kNull, "nulx", "expected ident at line 1 column 4"},
    ErrorCase{"plus", &kI64, "+1", "expected value at line 1 column 1"},
    ErrorCase{"form_feed", &kValue, "\f1", "expected value at line 1 column 1"},
    ErrorCase{"closing_bracket", &kValue, "]", "expected value at line 1 column 1"},
    // Number grammar and range.
    ErrorCase{"leading_zero", &kI64, "01", "invalid number at line 1 column 2"},
    ErrorCase{"minus_letter", &kI64, "-a", "invalid number at line 1 column 2"},
    ErrorCase{"point_letter", &kI64, "1.e", "invalid number at line 1 column 3"},
    ErrorCase{"exponent_letter", &kI64, "1e+x", "invalid number at line 1 column 4"},
    ErrorCase{"float_too_large", &kF32, "1e400", "number out of range at line 1 column 5"},
    ErrorCase{"exponent_too_large", &kValue, "2e99999999999", "number out of range at line 1 column 13"},
    // Strings.
    ErrorCase{"cut_string", &kString, "\"abc", "EOF while parsing a string at line 1 column 4"},
    ErrorCase{"cut_escape", &kString, "\"a\\", "EOF while parsing a string at line 1 column 3"},
    ErrorCase{"bad_escape", &kString, "\"a\\x\"", "invalid escape at line 1 column 4"},
    ErrorCase{"bad_hex", &kString, "\"\\u12G4\"", "invalid escape at line 1 column 7"},
    ErrorCase{"cut_hex", &kString, "\"\\u12", "EOF while parsing a string at line 1 column 5"},
    ErrorCase{"control", &kString, "\"a\x01\"",
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    ErrorCase{"low_surrogate_first", &kString, "\"\\uDC00\"",
              "lone leading surrogate in hex escape at line 1 column 7"},
    ErrorCase{"high_then_letter", &kString, "\"\\uD800x\"",
              "unexpected end of hex escape at line 1 column 8"},
    ErrorCase{"high_then_end", &kString, "\"\\uD800", "EOF while parsing a string at line 1 column 7"},
    ErrorCase{"high_then_not_low", &kString, "\"\\uD800\\u0041\"",
              "lone leading surrogate in hex escape at line 1 column 13"},
    ErrorCase{"not_utf8", &kString, "\"\xff\"", "invalid unicode code point at line 1 column 3"},
    // Composed errors take the position where the offending value ends.
    ErrorCase{"u32_too_large", &kU32, "4294967296",
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
    ErrorCase{"u32_negative", &kU32, "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
    ErrorCase{"u32_float", &kU32, "1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
    ErrorCase{"i64_too_large", &kI64, "9223372036854775808",
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
    ErrorCase{"i64_minus_zero", &kI64, "-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
    ErrorCase{"i64_exponent", &kI64, "1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
    ErrorCase{"i32_string", &kI32, "\"x\\\"\"", "invalid type: string \"x\\\"\", expected i32 at line 1 column 5"},
    ErrorCase{"string_null", &kString, "null", "invalid type: null, expected a string at line 1 column 4"},
    ErrorCase{"bool_number", &kBool, " 7", "invalid type: integer `7`, expected a boolean at line 1 column 2"},
    // The null of a one-member tag object.
    ErrorCase{"null_cut", &kNull, "nul", "EOF while parsing a value at line 1 column 3"},
    ErrorCase{"null_integer", &kNull, "0", "invalid type: integer `0`, expected unit at line 1 column 1"},
    ErrorCase{"null_true", &kNull, "true", "invalid type: boolean `true`, expected unit at line 1 column 4"},
    ErrorCase{"null_map", &kNull, "{}", "invalid type: map, expected unit at line 1 column 0"},
    ErrorCase{"unit_map", &kUnit, "{}", "invalid type: map, expected unit variant Data::Close at line 1 column 0"},
    // Byte arrays and element separators.
    ErrorCase{"byte_too_large", &kBytes, "[256]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
    ErrorCase{"byte_negative", &kBytes, "[-1]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
    ErrorCase{"bytes_string", &kBytes, "\"ab\"", "invalid type: string \"ab\", expected a sequence at line 1 column 4"},
    ErrorCase{"element_trailing_comma", &kBytes, "[1,]", "trailing comma at line 1 column 4"},
    ErrorCase{"element_no_comma", &kBytes, "[1 2]", "expected `,` or `]` at line 1 column 4"},
    ErrorCase{"element_leading_comma", &kBytes, "[,1]", "expected value at line 1 column 2"},
    ErrorCase{"element_after_comma_eof", &kBytes, "[1,", "EOF while parsing a value at line 1 column 3"},
    ErrorCase{"list_eof", &kBytes, "[1", "EOF while parsing a list at line 1 column 2"},
    ErrorCase{"multi_line", &kBytes, "[\n1,\n  x]", "expected value at line 3 column 3"},
    // Tuples.
    ErrorCase{"pair_short", &kBytesPair, "[[1]]", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
    ErrorCase{"pair_empty", &kBytesPair, "[]", "invalid length 0, expected a tuple of size 2 at line 1 column 2"},
    ErrorCase{"pair_long", &kBytesPair, "[[],[],[]]", "trailing characters at line 1 column 8"},
    ErrorCase{"pair_trailing_comma", &kBytesPair, "[[],[],]", "trailing comma at line 1 column 8"},
    ErrorCase{"pair_inner_wins", &kBytesPair, "[[300],[],[]]", "invalid value: integer `300`, expected u8 at line 1 column 5"},
    ErrorCase{"pair_not_array", &kBytesPair, "{}", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
    // Maps and members.
    ErrorCase{"map_value_type", &kStringMap, "{\"a\":1}", "invalid type: integer `1`, expected a string at line 1 column 6"},
    ErrorCase{"map_sequence", &kStringMap, "[]", "invalid type: sequence, expected a map at line 1 column 0"},
    ErrorCase{"map_colon", &kStringMap, "{\"a\" 1}", "expected `:` at line 1 column 6"},
    ErrorCase{"map_colon_eof", &kStringMap, "{\"a\"", "EOF while parsing an object at line 1 column 4"},
    ErrorCase{"map_value_eof", &kStringMap, "{\"a\":", "EOF while parsing a value at line 1 column 5"},
    ErrorCase{"map_trailing_comma", &kStringMap, "{\"a\":\"1\",}", "trailing comma at line 1 column 10"},
    ErrorCase{"map_leading_comma", &kStringMap, "{,}", "key must be a string at line 1 column 2"},
    ErrorCase{"map_key_number", &kStringMap, "{\"a\":\"1\",2:\"x\"}", "key must be a string at line 1 column 10"},
    ErrorCase{"map_no_comma", &kStringMap, "{\"a\":\"1\" \"b\"}", "expected `,` or `}` at line 1 column 10"},
    ErrorCase{"map_eof", &kStringMap, "{\"a\":\"1\"", "EOF while parsing an object at line 1 column 8"},
    ErrorCase{"map_after_comma_eof", &kStringMap, "{\"a\":\"1\",", "EOF while parsing a value at line 1 column 9"},
    // Nesting budget: 127 open containers pass, the 128th fails before it is consumed.
    ErrorCase{"depth_128", &kValue, deep('[', ']', 128), "recursion limit exceeded at line 1 column 128"},
    ErrorCase{"depth_128_objects", &kValue, std::string(127, '[') + "{}" + std::string(127, ']'),
              "recursion limit exceeded at line 1 column 128"},
    // Skipped values are checked but not counted.
    ErrorCase{"skip_trailing_comma", &kSkip, "[1,]", "expected value at line 1 column 4"},
    ErrorCase{"skip_object_comma", &kSkip, "{\"a\":1,}", "key must be a string at line 1 column 8"},
    ErrorCase{"skip_no_colon", &kSkip, "{\"a\" 1}", "expected `:` at line 1 column 6"},
    ErrorCase{"skip_eof_list", &kSkip, "[[1]", "EOF while parsing a list at line 1 column 4"},
    ErrorCase{"skip_eof_object", &kSkip, "{\"a\":{}", "EOF while parsing an object at line 1 column 7"},
    ErrorCase{"skip_mismatch", &kSkip, "[1}", "expected `,` or `]` at line 1 column 3"},
    ErrorCase{"skip_bad_escape", &kSkip, "[\"\\q\"]", "invalid escape at line 1 column 4"}
), [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(JsonReaderTest, AcceptsWhatTheGrammarAllows) {
  EXPECT_EQ(run(kValue, deep('[', ']', 127)), "ok");
  EXPECT_EQ(run(kSkip, deep('[', ']', 1000)), "ok");
  EXPECT_EQ(run(kSkip, " {\"a\":[1,{\"b\":null},\"x\\u00e9\"],\"c\":-1.5e3} "), "ok");
  EXPECT_EQ(run(kValue, "\t\r\n [ 1 ,\n2 ] "), "ok");
}

TEST(JsonReaderTest, ClassifiesNumbers) {
  struct Case {
    const char* text;
    JsonNumber::Kind kind;
    std::string described;
  } cases[] = {
      {"0", JsonNumber::Kind::Unsigned, "integer `0`"},
      {"18446744073709551615", JsonNumber::Kind::Unsigned, "integer `18446744073709551615`"},
      {"18446744073709551616", JsonNumber::Kind::Float, "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", JsonNumber::Kind::Signed, "integer `-9223372036854775808`"},
      {"-9223372036854775809", JsonNumber::Kind::Float, "floating point `-9.223372036854776e18`"},
      {"-0", JsonNumber::Kind::Float, "floating point `-0.0`"},
      {"1.5", JsonNumber::Kind::Float, "floating point `1.5`"},
      {"1E2", JsonNumber::Kind::Float, "floating point `100.0`"},
      {"1e-400", JsonNumber::Kind::Float, "floating point `0.0`"},
      {"0e99999999999", JsonNumber::Kind::Float, "floating point `0.0`"},
  };
  for (const auto& c : cases) {
    JsonTextReader r(c.text);
    auto n = r.parse_number();
    ASSERT_TRUE(n) << c.text << ": " << n.error().display();
    EXPECT_EQ(n->kind, c.kind) << c.text;
    EXPECT_EQ(describe_number(*n), c.described);
    EXPECT_EQ(r.position(), std::string_view(c.text).size());
  }
}

TEST(JsonReaderTest, ScalarLimits) {
  JsonTextReader u("4294967295");
  EXPECT_EQ(read_json_u32(u).value(), 4294967295u);
  JsonTextReader i("-9223372036854775808");
  EXPECT_EQ(read_json_i64(i).value(), std::numeric_limits<int64_t>::min());
  JsonTextReader big("1e39");
  EXPECT_TRUE(std::isinf(read_json_float32(big).value()));
  JsonTextReader neg("-1e39");
  EXPECT_LT(read_json_float32(neg).value(), 0);
  JsonTextReader whole("3");
  EXPECT_EQ(read_json_float32(whole).value(), 3.0f);
}

TEST(JsonReaderTest, StringsUnescapeIntoOneText) {
  JsonTextReader r(R"("a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00z")");
  EXPECT_EQ(read_json_string(r).value(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80z");
  JsonTextReader plain(R"("plain")");
  EXPECT_EQ(read_json_string(plain).value(), "plain");
}

TEST(JsonReaderTest, MapsKeepTheLaterOfRepeatedNames) {
  JsonTextReader r(R"({"a":"1","a":"2","b":"3"})");
  auto m = read_json_string_map(r);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("a"), "2");
  JsonTextReader b(R"({"x":true,"y":false})");
  auto bm = read_json_bool_map(b);
  ASSERT_TRUE(bm);
  EXPECT_TRUE(bm->at("x"));
  EXPECT_FALSE(bm->at("y"));
}

TEST(JsonReaderTest, MapKeyWalksNamesAndStopsBeforeTheColon) {
  JsonTextReader r(R"({"a" : 1, "b\u0063":2})");
  r.eat();
  bool first = true;
  auto k1 = read_json_map_key(r, first);
  ASSERT_TRUE(k1 && *k1);
  EXPECT_EQ(**k1, "a");
  EXPECT_EQ(r.peek_ws(), ':');
  r.eat();
  ASSERT_TRUE(read_json_u32(r));
  auto k2 = read_json_map_key(r, first);
  ASSERT_TRUE(k2 && *k2);
  EXPECT_EQ(**k2, "bc");
  r.eat();
  ASSERT_TRUE(read_json_u32(r));
  auto end = read_json_map_key(r, first);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(r.end_object());
}

TEST(JsonReaderTest, SequenceReadersStopAtTheClosingBracket) {
  JsonTextReader r(R"(["a",null,-3,true,[1,2]])");
  r.eat();
  bool first = true;
  EXPECT_EQ(read_json_seq_string(r, first).value(), std::optional<std::string>("a"));
  EXPECT_EQ(read_json_seq_opt_string(r, first).value(),
            std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
  EXPECT_EQ(read_json_seq_i32(r, first).value(), std::optional<int32_t>(-3));
  EXPECT_EQ(read_json_seq_bool(r, first).value(), std::optional<bool>(true));
  EXPECT_EQ(read_json_seq_bytes(r, first).value(), std::optional<Bytes>(Bytes{1, 2}));
  EXPECT_EQ(read_json_seq_u8(r, first).value(), std::nullopt);
  EXPECT_TRUE(r.end_array());
}

TEST(JsonReaderTest, DepthIsGivenBackWhenAContainerCloses) {
  JsonTextReader r("[[1],[2,3]]");
  ASSERT_TRUE(read_json_value(r));
  EXPECT_EQ(r.remaining_depth(), JsonTextReader::kInitialDepth);
}

TEST(JsonReaderTest, ErrorDisplayWithoutPosition) {
  EXPECT_EQ(missing_field("text").display(), "missing field `text`");
  const std::string_view two[] = {"Ok", "Err"};
  EXPECT_EQ(unknown_variant("x", two).text, "unknown variant `x`, expected `Ok` or `Err`");
  const std::string_view one[] = {"GetKeyState"};
  EXPECT_EQ(unknown_variant("x", one).text, "unknown variant `x`, expected `GetKeyState`");
  const std::string_view three[] = {"Cursor", "Clear", "Exit"};
  EXPECT_EQ(unknown_variant("x", three).text,
            "unknown variant `x`, expected one of `Cursor`, `Clear`, `Exit`");
  EXPECT_EQ(describe_string("a\"\\\n\x01"), "string \"a\\\"\\\\\\n\\u{1}\"");
}

TEST(BufferedValueTest, CapturesEveryKindAndKeepsRepeatedNames) {
  JsonTextReader r(R"(: {"a":[null,true,5,-5,1.5,"s"],"a":{}})");
  auto v = buffer_json_value(r);
  ASSERT_TRUE(v) << v.error().display();
  ASSERT_EQ(v->kind, BufferedValue::Kind::Object);
  ASSERT_EQ(v->size(), 2u);
  const auto members = v->members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[1].first, "a");
  const auto items = members[0].second.items();
  ASSERT_EQ(members[0].second.size(), 6u);
  ASSERT_EQ(items.size(), 6u);
  std::vector<std::string> described;
  for (const auto& item : items) described.push_back(describe_buffered(item));
  EXPECT_EQ(described, (std::vector<std::string>{"null", "boolean `true`", "integer `5`",
                                                 "integer `-5`", "floating point `1.5`",
                                                 "string \"s\""}));
  EXPECT_EQ(describe_buffered(members[1].second), "map");
  EXPECT_EQ(members[1].second.size(), 0u);
}

TEST(BufferedValueTest, ConvertersCheckKindAndRange) {
  auto capture = [](std::string_view text) {
    JsonTextReader r(text);
    return read_json_value(r).value();
  };
  EXPECT_EQ(read_buffered_i32(capture("2147483648")).error().text,
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read_buffered_i32(capture("1.0")).error().text,
            "invalid type: floating point `1.0`, expected i32");
  EXPECT_EQ(read_buffered_u32(capture("-1")).error().text,
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_buffered_u64(capture("-1")).error().text,
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_buffered_u64(capture("18446744073709551615")).value(),
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(read_buffered_i64(capture("9223372036854775808")).error().text,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_buffered_string(capture("null")).error().text,
            "invalid type: null, expected a string");
  EXPECT_EQ(read_buffered_bool(capture("1")).error().text,
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_buffered_bytes(capture("[1,256]")).error().text,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_buffered_bytes(capture("\"ab\"")).error().text,
            "invalid type: string \"ab\", expected a sequence");
  EXPECT_EQ(read_buffered_bytes(capture("[0,255]")).value(), (Bytes{0, 255}));
}

// What decoded values hold is charged against the reader's budget: strings by their decoded
// length, byte-array elements by one byte, map entries by their node, skipped brackets by one.
// Each case runs with its exact cost as the budget, then with one byte less.
TEST(JsonReaderTest, DecodedValuesKeepWithinTheBudget) {
  struct Case {
    const char* name;
    const Reader* reader;
    std::string text;
    size_t cost;
    const char* over;  // the error with one byte less
  };
  const size_t entry = kMapEntryCost<std::string, std::string>;
  const Case cases[] = {
      {"plain string", &kString, R"("abcd")", 4, "content too large to decode at line 1 column 6"},
      {"escapes counted as decoded", &kString, R"("a\nb\u00e9")", 5,
       "content too large to decode at line 1 column 11"},
      {"bytes", &kBytes, "[1,2,3]", 3, "content too large to decode at line 1 column 6"},
      {"map entries", &kStringMap, R"({"a":"bc","d":""})", 2 * entry + 4,
       "content too large to decode at line 1 column 14"},
      {"skipped nesting", &kSkip, R"([[{"a":[]}]])", 4, "content too large to decode at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonTextReader exact(c.text, c.cost);
    EXPECT_TRUE((*c.reader)(exact));
    EXPECT_FALSE(exact.charge_decode(1));  // nothing left
    JsonTextReader short_by_one(c.text, c.cost - 1);
    auto res = (*c.reader)(short_by_one);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().display(), c.over);
  }
  // A long escaped text stops before its copy outgrows the budget.
  const std::string escaped = "\"" + [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "ab\\n";
    return s;
  }() + "\"";
  JsonTextReader r(escaped, 1000);
  auto res = read_json_string(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text, kDecodeTooLarge);
  EXPECT_LT(r.position(), 1400u);
}

// A captured value's strings are charged once, when captured; what its readers keep of its
// elements is charged to the same budget, also after the reader that captured it is gone.
TEST(BufferedValueTest, CapturesDrawOnTheBudgetOfTheirText) {
  auto capture = [](std::string_view text, size_t budget) {
    JsonTextReader r(text, budget);
    return read_json_value(r);
  };
  EXPECT_EQ(capture(R"(["ab",{"c":"de"}])", 4).error().text, kDecodeTooLarge);
  auto v = capture(R"(["ab",{"c":"de"}])", 5);
  ASSERT_TRUE(v);
  const auto items = v->items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(read_buffered_string(items[0]).value(), "ab");
  EXPECT_EQ(read_buffered_string(items[1].members()[0].second).value(), "de");
  EXPECT_TRUE(v->charge(0));
  EXPECT_EQ(v->charge(1).error().text, kDecodeTooLarge);

  auto bytes = capture("[1,2,3]", 2);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(read_buffered_bytes(*bytes).error().text, kDecodeTooLarge);
  EXPECT_EQ(read_buffered_bytes(capture("[1,2,3]", 3).value()).value(), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace qvb_common::json
