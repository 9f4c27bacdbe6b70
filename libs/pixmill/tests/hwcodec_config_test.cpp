#include "pixmill/common/hwcodec_config.h"

#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

namespace {

using namespace pixmill::common::hwcodec;

CodecInfo info(std::string name, CodecFormat format, std::int32_t priority, HwDeviceType device) {
  return CodecInfo{std::move(name), std::nullopt, format, priority, device};
}

TEST(HwcodecConfigRead, AcceptsEveryForm) {
  struct Case {
    const char* name;
    std::string text;
    HwCodecConfig expected;
  };
  const Case cases[] = {
      {"empty object takes the defaults", "{}", {}},
      {"empty array takes the defaults", " [ ] ", {}},
      {"no signature",
       R"({"ram_decode":[{"name":"hevc","format":"H265","priority":2,"hwdevice":"AV_HWDEVICE_TYPE_VAAPI"}]})",
       {0, {}, {info("hevc", CodecFormat::H265, 2, HwDeviceType::Vaapi)}}},
      {"mc_name and other members are skipped",
       R"({"extra":{"deep":[1,{"x":null}]},"signature":5,"ram_encode":[{"mc_name":"OMX.x","name":"vp9",)"
       R"("format":"VP9","priority":-4,"hwdevice":"AV_HWDEVICE_TYPE_CUDA","other":true}]})",
       {5, {info("vp9", CodecFormat::VP9, -4, HwDeviceType::Cuda)}, {}}},
      {"members in any order, white space between",
       "\n{ \"ram_encode\" : [ ] ,\t\"signature\" : 9 }\r\n", {9, {}, {}}},
      {"positional records",
       R"([7,[["av1","AV1",1,"AV_HWDEVICE_TYPE_VULKAN"]],[{"name":"vp8","format":"VP8","priority":0,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]])",
       {7,
        {info("av1", CodecFormat::AV1, 1, HwDeviceType::Vulkan)},
        {info("vp8", CodecFormat::VP8, 0, HwDeviceType::None)}}},
      {"positional configuration cut short", "[3]", {3, {}, {}}},
      {"names as single-member objects",
       R"({"ram_encode":[{"name":"x","format":{"H264":null},"priority":0,"hwdevice":{"AV_HWDEVICE_TYPE_MEDIACODEC":null}}]})",
       {0, {info("x", CodecFormat::H264, 0, HwDeviceType::MediaCodec)}, {}}},
      {"range ends",
       R"({"signature":18446744073709551615,"ram_encode":[["a","H264",-2147483648,"AV_HWDEVICE_TYPE_QSV"],)"
       R"(["b","H264",2147483647,"AV_HWDEVICE_TYPE_DRM"]]})",
       {18446744073709551615ull,
        {info("a", CodecFormat::H264, -2147483648, HwDeviceType::Qsv),
         info("b", CodecFormat::H264, 2147483647, HwDeviceType::Drm)},
        {}}},
      {"escaped name", R"({"ram_encode":[["q\"\u00e9\n","H264",0,"AV_HWDEVICE_TYPE_NONE"]]})",
       {0, {info("q\"\xC3\xA9\n", CodecFormat::H264, 0, HwDeviceType::None)}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = read_hwcodec_config(c.text);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(*config, c.expected);
  }
}

TEST(HwcodecConfigRead, RejectsTheWholeTextOnAnyError) {
  const std::string entry_tail = R"(,"hwdevice":"AV_HWDEVICE_TYPE_CUDA"}]})";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // part of the error text
  };
  const Case cases[] = {
      {"not JSON", "hwcodec", "expected value"},
      {"empty text", "", "EOF while parsing a value"},
      {"something after the value", R"({"signature":1} {})", "trailing characters"},
      {"wrong top-level type", "42", "expected struct HwCodecConfig"},
      {"signature twice", R"({"signature":1,"signature":1})", "duplicate field `signature`"},
      {"entry without priority", R"({"ram_encode":[{"name":"a","format":"H264")" + entry_tail,
       "missing field `priority`"},
      {"missing members named in order", R"({"ram_encode":[{"hwdevice":"AV_HWDEVICE_TYPE_CUDA"}]})",
       "missing field `name`"},
      {"entry member twice", R"({"ram_encode":[{"name":"a","name":"b","format":"H264","priority":0)" + entry_tail,
       "duplicate field `name`"},
      {"lower-case format", R"({"ram_encode":[{"name":"a","format":"h264","priority":0)" + entry_tail,
       "unknown variant `h264`"},
      {"unknown device", R"({"ram_decode":[["a","H264",0,"AV_HWDEVICE_TYPE_AMF"]]})",
       "unknown variant `AV_HWDEVICE_TYPE_AMF`"},
      {"short positional entry", R"({"ram_encode":[["a","H264",0]]})", "struct CodecInfo with 4 elements"},
      {"long positional entry", R"({"ram_encode":[["a","H264",0,"AV_HWDEVICE_TYPE_CUDA",1]]})", "invalid length 5"},
      {"long positional configuration", "[1,[],[],2]", "invalid length 4"},
      {"negative signature", R"({"signature":-1})", "expected u64"},
      {"fractional signature", R"({"signature":1.0})", "expected u64"},
      {"signature with exponent", R"({"signature":1e3})", "expected u64"},
      {"signature as text", R"({"signature":"1"})", "expected u64"},
      {"signature beyond u64", R"({"signature":18446744073709551616})", "expected u64"},
      {"priority beyond i32", R"({"ram_encode":[["a","H264",2147483648,"AV_HWDEVICE_TYPE_CUDA"]]})", "expected i32"},
      {"priority below i32", R"({"ram_encode":[["a","H264",-2147483649,"AV_HWDEVICE_TYPE_CUDA"]]})", "expected i32"},
      {"fractional priority", R"({"ram_encode":[["a","H264",1.5,"AV_HWDEVICE_TYPE_CUDA"]]})", "expected i32"},
      {"name not a string", R"({"ram_encode":[[5,"H264",0,"AV_HWDEVICE_TYPE_CUDA"]]})", "expected a string"},
      {"format object with a value", R"({"ram_encode":[["a",{"H264":1},0,"AV_HWDEVICE_TYPE_CUDA"]]})", "expected unit"},
      {"format object with two names", R"({"ram_encode":[["a",{"H264":null,"VP8":null},0,"AV_HWDEVICE_TYPE_CUDA"]]})",
       "map with a single key"},
      {"list not an array", R"({"ram_encode":{}})", "expected a sequence"},
      {"unclosed", R"({"signature":1,"ram_encode":[)", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = read_hwcodec_config(c.text);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().display().find(c.error), std::string::npos) << config.error().display();
  }
}

HwCodecConfig sample_config() {
  HwCodecConfig config{12345678901234567890ull,
                       {info("h264_vt", CodecFormat::H264, -1, HwDeviceType::VideoToolbox),
                        info("hevc_vt", CodecFormat::H265, 0, HwDeviceType::VideoToolbox)},
                       {}};
  config.ram_encode[0].mc_name = "OMX.encoder";
  return config;
}

TEST(HwcodecConfigWrite, CompactAndPrettyLayouts) {
  struct Case {
    const char* name;
    HwCodecConfig config;
    std::string compact;
    std::string pretty;
  };
  const Case cases[] = {
      {"no entries", {7, {}, {}}, R"({"signature":7,"ram_encode":[],"ram_decode":[]})",
       "{\n  \"signature\": 7,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}"},
      {"entries, a negative priority, mc_name left out", sample_config(),
       R"({"signature":12345678901234567890,"ram_encode":[{"name":"h264_vt","format":"H264","priority":-1,)"
       R"("hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"},{"name":"hevc_vt","format":"H265","priority":0,)"
       R"("hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}],"ram_decode":[]})",
       "{\n"
       "  \"signature\": 12345678901234567890,\n"
       "  \"ram_encode\": [\n"
       "    {\n"
       "      \"name\": \"h264_vt\",\n"
       "      \"format\": \"H264\",\n"
       "      \"priority\": -1,\n"
       "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n"
       "    },\n"
       "    {\n"
       "      \"name\": \"hevc_vt\",\n"
       "      \"format\": \"H265\",\n"
       "      \"priority\": 0,\n"
       "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n"
       "    }\n"
       "  ],\n"
       "  \"ram_decode\": []\n"
       "}"},
      {"escapes in a name", {0, {}, {info("a\"b\\c\x01", CodecFormat::AV1, 3, HwDeviceType::OpenCl)}},
       R"({"signature":0,"ram_encode":[],"ram_decode":[{"name":"a\"b\\c\u0001","format":"AV1","priority":3,)"
       R"("hwdevice":"AV_HWDEVICE_TYPE_OPENCL"}]})",
       "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": [\n    {\n"
       "      \"name\": \"a\\\"b\\\\c\\u0001\",\n      \"format\": \"AV1\",\n      \"priority\": 3,\n"
       "      \"hwdevice\": \"AV_HWDEVICE_TYPE_OPENCL\"\n    }\n  ]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hwcodec_config_to_json(c.config), c.compact);
    EXPECT_EQ(hwcodec_config_to_pretty_json(c.config), c.pretty);
  }
}

TEST(HwcodecConfigWrite, BothLayoutsReadBackWithoutMcName) {
  auto expected = sample_config();
  expected.ram_encode[0].mc_name.reset();
  for (const auto& text : {hwcodec_config_to_json(sample_config()), hwcodec_config_to_pretty_json(sample_config())}) {
    auto config = read_hwcodec_config(text);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(*config, expected);
  }
}

TEST(HwcodecConfigWrite, EveryNameIsWrittenAsListed) {
  for (std::size_t f = 0; f < kCodecFormatNames.size(); ++f) {
    for (std::size_t d = 0; d < kHwDeviceTypeNames.size(); ++d) {
      HwCodecConfig config{0, {info("n", static_cast<CodecFormat>(f), 0, static_cast<HwDeviceType>(d))}, {}};
      const auto json = hwcodec_config_to_json(config);
      EXPECT_NE(json.find("\"format\":\"" + std::string(kCodecFormatNames[f]) + "\""), std::string::npos) << json;
      EXPECT_NE(json.find("\"hwdevice\":\"" + std::string(kHwDeviceTypeNames[d]) + "\""), std::string::npos) << json;
      auto back = read_hwcodec_config(json);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, config);
    }
  }
}

TEST(HwcodecConfigDescribe, ShowsEveryFieldWithMcName) {
  const auto text = describe_hwcodec_config(sample_config());
  EXPECT_EQ(text,
            "HwCodecConfig { signature: 12345678901234567890, ram_encode: [CodecInfo { name: \"h264_vt\", "
            "mc_name: Some(\"OMX.encoder\"), format: H264, priority: -1, hwdevice: "
            "AV_HWDEVICE_TYPE_VIDEOTOOLBOX }, CodecInfo { name: \"hevc_vt\", mc_name: None, format: H265, "
            "priority: 0, hwdevice: AV_HWDEVICE_TYPE_VIDEOTOOLBOX }], ram_decode: [] }");
}

TEST(HwcodecFileDocument, HoldsThePrettyTextExactly) {
  struct Case {
    const char* name;
    HwCodecConfig config;
    std::string opening;  // the first line
  };
  const Case cases[] = {
      {"plain", sample_config(), "config = '''\n"},
      {"three apostrophes in a name", {0, {info("it'''s", CodecFormat::VP8, 0, HwDeviceType::None)}, {}},
       "config = \"\"\"\n"},
      {"a DEL character, which a literal string cannot hold",
       {0, {info("del\x7f", CodecFormat::VP8, 0, HwDeviceType::None)}, {}}, "config = \"\"\"\n"},
      {"quotes and backslashes in a basic string",
       {0, {info("'''\"\"\"\\", CodecFormat::VP8, 0, HwDeviceType::None)}, {}}, "config = \"\"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto json = hwcodec_config_to_pretty_json(c.config);
    auto document = hwcodec_file_document(json);
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->starts_with(c.opening)) << *document;
    EXPECT_TRUE(document->ends_with("}" + c.opening.substr(9, 3) + "\n")) << *document;
    toml::table table;
    ASSERT_NO_THROW(table = toml::parse(*document)) << *document;
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table["config"].value<std::string>(), json);
  }
  EXPECT_EQ(*hwcodec_file_document(hwcodec_config_to_pretty_json({7, {}, {}})),
            "config = '''\n{\n  \"signature\": 7,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}'''\n");
}

TEST(HwcodecFileDocument, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(hwcodec_file_document("{\"name\": \"\xff\"}"));
}

}  // namespace
