#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include <toml++/toml.h>

#include "qvb_common/json/json_writer.h"
#include "qvb_common/json/toml_json.h"

namespace qvb_common::json {
namespace {

std::string string_text(std::string_view s) {
  std::string out;
  write_json_string(out, s);
  return out;
}

TEST(JsonWriterTest, EscapesOnlyQuoteBackslashAndControlBytes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"/\x7f\xc3\xa9", "\"/\x7f\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_text(c.in), c.out) << c.out;
}

TEST(JsonWriterTest, IntegersAtTheirLimits) {
  std::string out;
  write_json_i64(out, std::numeric_limits<int64_t>::min());
  out.push_back(' ');
  write_json_u64(out, std::numeric_limits<uint64_t>::max());
  out.push_back(' ');
  write_json_i64(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 0");
}

TEST(JsonWriterTest, Float32ShortestLayout) {
  struct Case {
    float in;
    const char* out;
  } cases[] = {
      {1.0f, "1.0"},       {0.1f, "0.1"},           {1e13f, "1e13"},
      {1e12f, "1000000000000.0"}, {1e-7f, "1e-7"},  {-0.0f, "-0.0"},
      {0.0f, "0.0"},       {1500.0f, "1500.0"},     {12.34f, "12.34"},
      {0.001234f, "0.001234"}, {0.000001f, "0.000001"}, {1e30f, "1e30"},
      {1.234e33f, "1.234e33"}, {-2.5f, "-2.5"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_f32(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriterTest, Float64UsesItsOwnThresholds) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {{1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
               {0.0001, "0.0001"},           {0.1, "0.1"},  {100.0, "100.0"}};
  for (const auto& c : cases) {
    std::string out;
    write_json_f64(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriterTest, MembersAndValues) {
  std::string out;
  ObjectWriter w = write_json_object_begin(out);
  write_json_tag(w, "SwitchPermission");
  write_json_field_opt_string(w, "none", std::nullopt);
  write_json_field_i32(w, "i", -5);
  write_json_field_u32(w, "u", 4294967295u);
  write_json_field_bool(w, "b", false);
  write_json_field_float(w, "f", std::nanf(""));
  write_json_object_end(w);
  EXPECT_EQ(out, R"({"t":"SwitchPermission","none":null,"i":-5,"u":4294967295,"b":false,"f":null})");

  std::string values;
  write_json_bytes(values, Bytes{});
  write_json_bytes_pair(values, Bytes{1, 2}, Bytes{255});
  write_json_string_pair(values, "a", "b");
  write_json_string_map(values, std::map<std::string, std::string>{});
  DeviceId id{};
  id[31] = 7;
  write_json_device_id_list(values, "Remove", std::span<const DeviceId>(&id, 1));
  EXPECT_EQ(values,
            "[][[1,2],[255]][\"a\",\"b\"]{}"
            "{\"Remove\":[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7]]}");

  std::string elements;
  ObjectWriter arr{elements};
  elements.push_back('[');
  write_json_element_i32(arr, 10);
  write_json_element_i32(arr, -20);
  elements.push_back(']');
  EXPECT_EQ(elements, "[10,-20]");
}

TEST(JsonWriterTest, TomlTablesInThreePassesAndDatetimes) {
  auto table = toml::parse(R"(
b = 1
a = [{ x = 1 }]
c = { y = 2 }
d = [1, 2]
z = 1.5
e = []
when = 1979-05-27T07:32:00Z
day = 1979-05-27
)");
  std::string out;
  write_json_toml_value(out, table);
  EXPECT_EQ(out,
            R"({"b":1,"d":[1,2],"day":{"$__toml_private_datetime":"1979-05-27"},"e":[],)"
            R"("when":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"},"z":1.5,)"
            R"("a":[{"x":1}],"c":{"y":2}})");

  std::string empty;
  write_json_toml_value(empty, toml::table{});
  EXPECT_EQ(empty, "{}");

  std::string nan;
  write_json_toml_value(nan, toml::value<double>(std::nan("")));
  EXPECT_EQ(nan, "null");
}

}  // namespace
}  // namespace qvb_common::json
