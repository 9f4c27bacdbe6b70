#include "trusted_devices/grants_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace libkestrine::trusted_devices;

Digest filled(std::uint8_t byte) {
  Digest d;
  d.fill(byte);
  return d;
}

// "[b,b,...]" with n elements.
std::string array_of(int n, const std::string& element) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + element;
  return out + "]";
}

const std::string G = array_of(32, "7");
const std::string V = array_of(32, "9");
const std::string O = array_of(32, "3");

TEST(GrantsJsonWriter, WritesTheFrozenCompactForm) {
  Grants unscoped{std::nullopt, filled(1),
                  {Record{filled(2), DeviceInfo{5, std::nullopt, "a\"b", "n\n", "p"}, false,
                          std::nullopt}}};
  EXPECT_EQ(write_grants_json(unscoped),
            "{\"scope\":null,\"generation\":" + array_of(32, "1") + ",\"records\":[{\"verifier\":" +
                array_of(32, "2") +
                ",\"info\":{\"time\":5,\"expires_at\":null,\"id\":\"a\\\"b\",\"name\":\"n\\n\","
                "\"platform\":\"p\"},\"legacy\":false}]}");

  Grants scoped{filled(255), filled(0),
                {Record{filled(4), DeviceInfo{-3, 0, "", "", ""}, true, filled(6)}}};
  EXPECT_EQ(write_grants_json(scoped),
            "{\"scope\":" + array_of(32, "255") + ",\"generation\":" + array_of(32, "0") +
                ",\"records\":[{\"verifier\":" + array_of(32, "4") +
                ",\"info\":{\"time\":-3,\"expires_at\":0,\"id\":\"\",\"name\":\"\","
                "\"platform\":\"\"},\"legacy\":true,\"origin\":" +
                array_of(32, "6") + "}]}");

  EXPECT_EQ(write_grants_json(Grants{}),
            "{\"scope\":null,\"generation\":" + array_of(32, "0") + ",\"records\":[]}");
}

TEST(GrantsJsonWriter, ReadsBackWhatItWrote) {
  Grants grants{filled(8), filled(1),
                {Record{filled(2), DeviceInfo{1, 2, "id", "name", "platform"}, false, filled(3)},
                 Record{filled(4), DeviceInfo{INT64_MIN, INT64_MAX, "\x01", "\xc3\xa9", "\\"},
                        true, std::nullopt}}};
  EXPECT_EQ(read_grants_json(write_grants_json(grants)), grants);
}

struct ReadCase {
  const char* label;
  std::string text;
  std::optional<Grants> expected;  // nullopt: unreadable
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class GrantsJsonReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(GrantsJsonReader, ReadsOrRefuses) {
  EXPECT_EQ(read_grants_json(GetParam().text), GetParam().expected);
}

const Record kPlain{filled(9), DeviceInfo{1, std::nullopt, "i", "n", "p"}, false, std::nullopt};
const std::string kInfo = R"({"time":1,"id":"i","name":"n","platform":"p"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, GrantsJsonReader,
    ::testing::Values(
        ReadCase{"members in any order, scope missing",
                 R"({"records":[],"generation":)" + G + "}", Grants{std::nullopt, filled(7), {}}},
        ReadCase{"record without legacy and origin",
                 R"({"scope":null,"generation":)" + G + R"(,"records":[{"verifier":)" + V +
                     R"(,"info":)" + kInfo + "}]}",
                 Grants{std::nullopt, filled(7), {kPlain}}},
        ReadCase{"unknown members at every level",
                 R"({"x":1,"scope":null,"generation":)" + G + R"(,"records":[{"verifier":)" + V +
                     R"(,"extra":[1,{"a":[]}],"info":{"time":1,"expires_at":null,"id":"i",)"
                     R"("name":"n","platform":"p","more":"x"},"origin":null}],"y":{}})",
                 Grants{std::nullopt, filled(7), {kPlain}}},
        ReadCase{"positional forms", "[null," + G + ",[[" + V + R"(,[1,null,"i","n","p"]]]])",
                 Grants{std::nullopt, filled(7), {kPlain}}},
        ReadCase{"positional record with all members",
                 "[" + O + "," + G + ",[[" + V + R"(,[1,0,"i","n","p"],true,)" + O + "]]]",
                 Grants{filled(3), filled(7),
                        {Record{filled(9), DeviceInfo{1, 0, "i", "n", "p"}, true, filled(3)}}}},
        ReadCase{"white space around", " \n[null," + G + ",[]]\t ",
                 Grants{std::nullopt, filled(7), {}}},
        ReadCase{"31 elements", "[null," + array_of(31, "7") + ",[]]", std::nullopt},
        ReadCase{"33 elements", "[null," + array_of(33, "7") + ",[]]", std::nullopt},
        ReadCase{"element 256", "[null,[256" + array_of(31, "7").replace(0, 1, ",") + ",[]]",
                 std::nullopt},
        ReadCase{"negative element", "[null,[-1" + array_of(31, "7").replace(0, 1, ",") + ",[]]",
                 std::nullopt},
        ReadCase{"repeated member",
                 R"({"generation":)" + G + R"(,"records":[],"generation":)" + G + "}",
                 std::nullopt},
        ReadCase{"repeated record member",
                 R"({"generation":)" + G + R"(,"records":[{"verifier":)" + V + R"(,"info":)" +
                     kInfo + R"(,"legacy":true,"legacy":false}]})",
                 std::nullopt},
        ReadCase{"missing generation", R"({"scope":null,"records":[]})", std::nullopt},
        ReadCase{"missing records", R"({"generation":)" + G + "}", std::nullopt},
        ReadCase{"missing info member",
                 R"({"generation":)" + G + R"(,"records":[{"verifier":)" + V +
                     R"(,"info":{"time":1,"id":"i","name":"n"}}]})",
                 std::nullopt},
        ReadCase{"time as a string",
                 R"({"generation":)" + G + R"(,"records":[{"verifier":)" + V +
                     R"(,"info":{"time":"1","id":"i","name":"n","platform":"p"}}]})",
                 std::nullopt},
        ReadCase{"trailing text", "[null," + G + ",[]] x", std::nullopt},
        ReadCase{"two grants positions", "[null," + G + "]", std::nullopt},
        ReadCase{"four info positions", "[null," + G + ",[[" + V + R"(,[1,null,"i","n"]]]])",
                 std::nullopt},
        ReadCase{"one record position", "[null," + G + ",[[" + V + "]]]", std::nullopt},
        ReadCase{"extra grants position", "[null," + G + ",[],1]", std::nullopt},
        ReadCase{"not JSON", "{", std::nullopt}, ReadCase{"empty text", "", std::nullopt}));

TEST(LegacyDevicesJson, ReadsObjectsOnly) {
  auto devices = read_legacy_devices_json(
      R"([{"name":"n","hwid":[1,2],"time":5,"id":"i","platform":"p","other":{}},)"
      R"({"hwid":[],"time":6,"expires_at":7,"id":"j","name":"m","platform":"q"}])");
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices, (std::vector<LegacyDevice>{
                          LegacyDevice{{1, 2}, DeviceInfo{5, std::nullopt, "i", "n", "p"}},
                          LegacyDevice{{}, DeviceInfo{6, 7, "j", "m", "q"}}}));
  EXPECT_EQ(read_legacy_devices_json("[]"), std::vector<LegacyDevice>{});

  for (const char* bad : {
           R"([[[1],5,null,"i","n","p"]])",                                      // positional
           R"([{"hwid":[1],"hwid":[1],"time":5,"id":"i","name":"n","platform":"p"}])",  // repeat
           R"([{"time":5,"id":"i","name":"n","platform":"p"}])",                 // no hwid
           R"([{"hwid":[1],"id":"i","name":"n","platform":"p"}])",               // no time
           R"({"hwid":[1],"time":5,"id":"i","name":"n","platform":"p"})",        // not a list
           R"([1])",
       }) {
    EXPECT_EQ(read_legacy_devices_json(bad), std::nullopt) << bad;
  }
}

TEST(LegacyDeviceOrigin, HashesTheCompactEntryText) {
  EXPECT_EQ(legacy_device_origin({1, 200}, "id", "a\"b", "Mac OS"),
            sha256(R"([[1,200],"id","a\"b","Mac OS"])"));
  EXPECT_NE(legacy_device_origin({1, 200}, "id", "a\"b", "Mac OS"),
            legacy_device_origin({1, 200}, "id", "a\"b", "Linux"));
  EXPECT_EQ(legacy_device_origin({}, "id", "n", "p"), std::nullopt);
}

}  // namespace
