#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/connection.h"
#include "ipc/read_json.h"
#include "ipc/tests/catalogue_samples.h"
#include "ipc/write_json.h"
#include "qvb_common/bytes_codec.h"
#include "qvb_common/json/toml_json.h"
#include "support/peak_memory.h"
#include "support/test_env.h"

namespace libkestrine::ipc {
namespace {

using namespace samples;

// {"t":"X","c":C} -> {"c":C,"t":"X"}; {"t":"X"} stays.
std::string content_first(const std::string& text) {
  const size_t c = text.find(",\"c\":");
  if (c == std::string::npos) return text;
  const std::string tag = text.substr(1, c - 1);
  const std::string content = text.substr(c + 5, text.size() - c - 6);
  return "{\"c\":" + content + "," + tag + "}";
}

// {"t":"X","c":C} -> ["X",C]; unit kinds carry null in this form.
std::string array_form(const std::string& text) {
  const size_t name_end = text.find('"', 6);
  const std::string name = text.substr(6, name_end - 6);
  const size_t c = text.find(",\"c\":");
  const std::string content = c == std::string::npos ? "null" : text.substr(c + 5, text.size() - c - 6);
  return "[\"" + name + "\"," + content + "]";
}

std::string reread(const std::string& text) {
  auto d = read_data_message(text);
  if (!d) return "error: " + d.error().display();
  return data_to_json(*d);
}

TEST(ReadDataMessageTest, EveryKindReadsBackInEveryLayout) {
  for (const auto& g : golden_table()) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(reread(g.text), g.text);
    EXPECT_EQ(reread(content_first(g.text)), g.text) << content_first(g.text);
    EXPECT_EQ(reread(array_form(g.text)), g.text) << array_form(g.text);
  }
}

TEST(ReadDataMessageTest, NestedVariantsReadBackInEveryLayout) {
  const std::vector<Data> messages = {
      kind::FS{fs::NewWrite{"p", 1, 2, {{"a.txt", 10}, {"b", 0}}, true, 99, 3}},
      kind::FS{fs::WriteBlock{1, 2, Bytes{0, 255}, true}},
      kind::FS{fs::CheckDigest{1, 2, 3, 4, true, false}},
      kind::FS{fs::SendConfirm{Bytes{1, 2, 3}}},
      kind::FS{fs::SendConfirmForRead{1, 2, true, 7, 3}},
      kind::FS{fs::Rename{1, "a", "b"}},
      kind::Keyboard{keyboard::Sequence{"abc"}},
      kind::Keyboard{keyboard::KeyClick{KeyLayout{U'é'}}},
      kind::Keyboard{keyboard::KeyUp{KeyRaw{65535}}},
      kind::Mouse{mouse::Click{MouseButton::ScrollRight}},
      kind::Mouse{mouse::ScrollY{-3}},
      kind::Mouse{mouse::Refresh{}},
      kind::DataPortableService{portable_service::ConnCount{}},
      kind::DataPortableService{portable_service::ConnCount{5}},
      kind::DataPortableService{portable_service::Mouse{{Bytes{1}, -1, "x", 4u, true, false}}},
      kind::DataPortableService{portable_service::Pointer{{Bytes{1, 2}, 7}}},
      kind::DataPortableService{portable_service::Key{Bytes{9}}},
      kind::DataPortableService{portable_service::CmShowElevation{true}},
      kind::Whiteboard{{"w", custom_event::Cursor{{1.5f, -2.f, 0xff00ff00u, 1, "t"}}}},
      kind::TrustedDeviceManagement{trusted_device_command::Remove{{id_with_last(1), id_with_last(255)}}},
      kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(trusted_device_reply::Devices{"[]"})},
      kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(tl::unexpected(std::string("no")))},
      kind::SwitchSidesUuid{{"a", "b", SwitchSidesUuidUse::Consume, true}},
      kind::Socks{std::nullopt},
  };
  for (const auto& m : messages) {
    const std::string text = data_to_json(m);
    SCOPED_TRACE(text);
    EXPECT_EQ(reread(text), text);
    EXPECT_EQ(reread(content_first(text)), text);
    EXPECT_EQ(reread(array_form(text)), text);
  }
}

// Every record with every member away from its default: what is written reads back to the same
// text in each layout, so no member is lost or swapped between the writer and the readers.
TEST(ReadDataMessageTest, EveryRecordWithEveryMemberSetReadsBack) {
  Login login = office_login();
  login.is_file_transfer = login.is_view_camera = login.is_terminal = login.recording = true;
  login.block_input = login.privacy_mode = login.from_switch = true;
  login.avatar = "a";
  login.port_forward = "p";
  ConfigPair pair = sample_config_pair();
  pair.config.id = "123";
  pair.config2.unlock_pin = "pin";
  pair.config2.trusted_devices = "legacy";
  pair.config2.socks = Socks5Server{"h:1", "u", "p"};
  const std::vector<Data> records = {
      kind::Login{login},
      kind::ChatMessage{{"c"}},
      kind::SwitchPermission{{"n", true}},
      kind::ReadJobInitResult{{1, 2, true, 3, Outcome<Bytes>(Bytes{7, 8})}},
      kind::ReadJobInitResult{{1, 2, true, 3, Outcome<Bytes>(tl::unexpected(std::string("e")))}},
      kind::FileBlockFromCM{{1, 2, Bytes{}, true, 3}},
      kind::FileReadDone{{1, 2, 3}},
      kind::FileReadError{{1, 2, "e", 3}},
      kind::FileDigestFromCM{{1, 2, 3, 4, true, 5}},
      kind::AllFilesResult{{1, 2, "p", Outcome<Bytes>(Bytes{1})}},
      kind::Control{control::Resolution{{-1, 2, -3, 4}}},
      kind::Whiteboard{{"w", custom_event::Cursor{{-0.5f, 3.25f, 7, -2, "t"}}}},
      kind::Socks{Socks5Server{"h:1", "u", "p"}},
      kind::SocksWs{SocksWsContent{Socks5Server{"h:1", "u", "p"}, "Y"}},
      kind::SyncConfig{pair},
      kind::FS{fs::ReadEmptyDirs{"d", true}},
      kind::FS{fs::ReadDir{"d", true}},
      kind::FS{fs::RemoveDir{"d", 1, true}},
      kind::FS{fs::RemoveFile{"f", 1, 2}},
      kind::FS{fs::CreateDir{"d", 1}},
      kind::FS{fs::NewWrite{"p", 1, 2, {{"a", 1}, {"b", 2}}, true, 3, 4}},
      kind::FS{fs::CancelWrite{1}},
      kind::FS{fs::WriteBlock{1, 2, Bytes{3, 4}, true}},
      kind::FS{fs::WriteDone{1, 2}},
      kind::FS{fs::WriteError{1, 2, "e"}},
      kind::FS{fs::WriteOffset{1, 2, 3}},
      kind::FS{fs::CheckDigest{1, 2, 3, 4, true, true}},
      kind::FS{fs::SendConfirm{Bytes{1}}},
      kind::FS{fs::Rename{1, "a", "b"}},
      kind::FS{fs::ReadFile{"p", 1, 2, true, 3, true}},
      kind::FS{fs::CancelRead{1, 2}},
      kind::FS{fs::SendConfirmForRead{1, 2, true, 3, 4}},
      kind::FS{fs::ReadAllFiles{"p", 1, true, 2}},
  };
  std::set<size_t> fs_variants;
  for (const auto& m : records) {
    if (const auto* command = std::get_if<kind::FS>(&m)) fs_variants.insert(command->c.index());
    const std::string text = data_to_json(m);
    SCOPED_TRACE(text);
    EXPECT_EQ(reread(text), text);
    EXPECT_EQ(reread(content_first(text)), text);
    EXPECT_EQ(reread(array_form(text)), text);
  }
  EXPECT_EQ(fs_variants.size(), kFsNames.size()) << "a file-job command is missing";
}

TEST(ReadDataMessageTest, NonFiniteCursorIsWrittenAsZero) {
  // A non-finite coordinate is written as 0, with a warning, so the message reads back.
  qvb_test::LogCapture logs;
  const std::string raw = data_to_json(kind::Whiteboard{{"w", custom_event::Cursor{{NAN, 2.5f, 0, 0, ""}}}});
  EXPECT_EQ(raw, R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":0.0,"y":2.5,"argb":0,"btns":0,"text":""}}]})");
  EXPECT_EQ(reread(raw), raw);
  EXPECT_EQ(logs.count("non-finite cursor coordinate x"), 1);
}

struct Case {
  std::string input;
  std::string error;  // empty: reads
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

class ReadEdgeTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadEdgeTest, GivesTheTextOfTheRules) {
  const Case& c = GetParam();
  auto d = read_data_message(c.input);
  if (c.error.empty()) {
    EXPECT_TRUE(d.has_value()) << d.error().display();
  } else {
    ASSERT_FALSE(d.has_value()) << data_to_json(*d);
    EXPECT_EQ(d.error().text, c.error);
    EXPECT_GT(d.error().line, 0u) << "every message error carries a position";
  }
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

INSTANTIATE_TEST_SUITE_P(Envelope, ReadEdgeTest, ::testing::Values(
    Case{R"({"t":"Close"})", ""}, Case{R"({"t":"Close","c":null})", ""},
    Case{R"({"c":null,"t":"Close"})", ""}, Case{R"(["Close",null])", ""},
    Case{R"({"c":null,"t":{"Close":null}})", ""},
    Case{R"(["Close"])", "invalid length 1, expected adjacently tagged enum Data"},
    Case{R"([])", "invalid length 0, expected adjacently tagged enum Data"},
    Case{R"({"t":"Close","c":{}})", "invalid type: map, expected unit variant Data::Close"},
    Case{R"({"c":{},"t":"Close"})", "invalid type: map, expected unit variant Data::Close"},
    Case{R"({"t":"SystemInfo"})", ""}, Case{R"({"t":"Theme"})", "missing field `c`"},
    Case{R"({})", "missing field `t`"}, Case{R"({"c":"dark"})", "missing field `t`"},
    Case{R"({"t":"Theme","t":"Language","c":"x"})", "duplicate field `t`"},
    Case{R"({"t":"Theme","c":"a","c":"b"})", "duplicate field `c`"},
    Case{R"({"c":"a","c":"b","t":"Theme"})", "duplicate field `c`"},
    Case{R"({"c":"a","t":"Theme","t":"Theme"})", "duplicate field `t`"},
    Case{R"({"x":1,"t":"Theme","y":[1,{"z":2}],"c":"dark","w":null})", ""},
    Case{R"({"t":{"Theme":null},"c":"dark"})", ""},
    Case{R"({"t":{"Theme":1},"c":"dark"})", "invalid type: integer `1`, expected unit"},
    Case{R"({"t":{"Theme":null,"x":1},"c":"dark"})", "expected value"},
    Case{R"({"t":5,"c":"dark"})", "expected value"},
    Case{R"([{"Theme":null},"dark"])", "invalid type: map, expected variant identifier"},
    Case{R"({"\u0074":"Clo\u0073e"})", ""}, Case{R"({"T":"Close"})", "missing field `t`"},
    Case{R"("Close")", "invalid type: string \"Close\", expected adjacently tagged enum Data"},
    Case{"   ", "EOF while parsing a value"}, Case{"{\"t\":\"Close\"} \n", ""},
    Case{R"({"t":"Close"}x)", "trailing characters"},
    Case{R"(["Theme","dark",1])", "trailing characters"},
    Case{"{\"c\":" + nested_arrays(127) + ",\"t\":\"Close\"}", "recursion limit exceeded"},
    Case{"{\"c\":" + nested_arrays(126) + ",\"t\":\"Close\"}",
         "invalid type: sequence, expected unit variant Data::Close"},
    Case{"{\"t\":\"Close\",\"x\":" + nested_arrays(1000) + "}", ""}));

INSTANTIATE_TEST_SUITE_P(Records, ReadEdgeTest, ::testing::Values(
    Case{R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":false,"conn_id":3,"data":[1,2]}})", ""},
    Case{R"({"t":"FileReadDone","c":{"file_num":2,"id":1}})", "missing field `conn_id`"},
    Case{R"({"t":"FileReadDone","c":{"id":1,"id":1}})", "duplicate field `id`"},
    Case{R"({"c":{"id":1,"id":1},"t":"FileReadDone"})", "duplicate field `id`"},
    Case{R"({"t":"FileReadDone","c":[1,2,3]})", "invalid type: sequence, expected struct variant Data::FileReadDone"},
    Case{R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"file_size":3,"conn_id":4}})", "missing field `last_modified`"},
    Case{R"({"c":{},"t":"Login"})", "missing field `id`"},
    Case{R"({"t":"ChatMessage","c":{"te\u0078t":"hi","extra":[1,{"a":null}]}})", ""},
    Case{R"({"t":"ChatMessage","c":null})", "invalid type: null, expected struct variant Data::ChatMessage"},
    Case{R"({"t":"SwitchPermission","c":{"name":"x","enabled":1}})", "invalid type: integer `1`, expected a boolean"},
    Case{R"({"t":"OnlineStatus","c":[5]})", "invalid length 1, expected a tuple of size 2"},
    Case{R"({"t":"OnlineStatus","c":[5,true,0]})", "trailing characters"},
    Case{R"({"c":[5,true,0],"t":"OnlineStatus"})", "invalid length 3, expected 2 elements in sequence"},
    Case{R"({"t":"OnlineStatus","c":[5.0,true]})", "invalid type: floating point `5.0`, expected i64"},
    Case{R"({"t":"Config","c":null})", "invalid type: null, expected a tuple of size 2"},
    Case{R"({"t":"UserSid","c":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    Case{R"({"t":"ClickTime","c":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
    Case{R"({"t":"RawMessage","c":[256]})", "invalid value: integer `256`, expected u8"},
    Case{R"({"t":"VideoConnCount","c":-1})", "invalid value: integer `-1`, expected usize"}));

INSTANTIATE_TEST_SUITE_P(NestedEnums, ReadEdgeTest, ::testing::Values(
    Case{R"({"t":"Mouse","c":{"t":"Refresh"}})", ""},
    Case{R"({"t":"Mouse","c":{"t":"Refresh","c":0}})", "invalid type: integer `0`, expected unit variant DataMouse::Refresh"},
    Case{R"({"t":"Mouse","c":["Refresh"]})", "invalid length 1, expected adjacently tagged enum DataMouse"},
    Case{R"({"t":"Mouse","c":{"c":[1,2],"t":"MoveTo"}})", ""},
    Case{R"({"t":"Mouse","c":{"t":"MoveTo","c":[1]}})", "invalid length 1, expected tuple variant DataMouse::MoveTo with 2 elements"},
    Case{R"({"t":"Mouse","c":{"t":"MoveTo","c":[1,2,3]}})", "trailing characters"},
    Case{R"({"t":"Mouse","c":{"t":"MoveTo","c":{}}})", "invalid type: map, expected tuple variant DataMouse::MoveTo"},
    Case{R"({"t":"Keyboard","c":{"t":"KeyDown"}})", "missing field `c`"},
    Case{R"({"t":"Keyboard","c":{"t":{"KeyDown":null},"c":"Alt"}})", ""},
    Case{R"({"t":"Keyboard","c":{"t":{"KeyDown":{}},"c":"Alt"}})", "invalid type: map, expected unit"},
    Case{R"({"c":{"t":{"KeyDown":{}},"c":"Alt"},"t":"Keyboard"})", ""},
    Case{R"({"c":[1,"Alt"],"t":"Keyboard"})", ""},
    Case{R"({"c":[5,"Alt"],"t":"Keyboard"})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
    Case{R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Layout"}})", "invalid type: unit variant, expected newtype variant"},
    Case{R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":"ab"}}})", "invalid value: string \"ab\", expected a character"},
    Case{R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Raw":65536}}})", "invalid value: integer `65536`, expected u16"},
    Case{R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Alt":1}}})", "invalid type: integer `1`, expected unit"},
    Case{R"({"t":"Control","c":{"t":"Resolution","c":[1,2,3,4]}})", "invalid type: sequence, expected struct variant DataControl::Resolution"},
    Case{R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3}}})", "missing field `maxy`"},
    Case{R"({"t":"Control","c":{"t":"Resolution","x":"unterminated}})", "EOF while parsing a string"},
    Case{R"({"t":"DataPortableService","c":{"t":"Ping","c":{}}})", "invalid type: map, expected unit variant DataPortableService::Ping"},
    Case{R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[],1,"",2,true]}})", "invalid length 5, expected a tuple of size 6"},
    Case{R"({"t":"PrivacyModeState","c":[1,"OffByPeer","x"]})", "invalid type: string \"OffByPeer\", expected adjacently tagged enum PrivacyModeState"},
    Case{R"({"t":"PrivacyModeState","c":[1,{"t":"OffByPeer","c":null},"x"]})", ""},
    Case{R"({"t":"Whiteboard","c":["w",{"t":"Clear","c":{"x":1}}]})", "invalid type: map, expected unit variant CustomEvent::Clear"},
    Case{R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"text":"","btns":0,"argb":1,"y":2,"x":1}}]})", ""},
    Case{R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":[1,2,1,0,""]}]})", ""},
    Case{R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1,"y":2,"argb":-1,"btns":0,"text":""}}]})", "invalid value: integer `-1`, expected u32"},
    Case{R"({"t":"TrustedDeviceManagement","c":{"List":null}})", ""},
    Case{R"({"t":"TrustedDeviceManagement","c":"Remove"})", "invalid type: unit variant, expected newtype variant"},
    Case{R"({"t":"TrustedDeviceManagement","c":null})", "expected value"},
    Case{R"({"t":"TrustedDeviceManagement","c":{"Remove":[[1,2]]}})", "invalid length 2, expected an array of length 32"},
    Case{R"({"c":{"Remove":[[1,2]]},"t":"TrustedDeviceManagement"})", "invalid length 2, expected an array of length 32"},
    Case{R"({"t":"TrustedDeviceResponse","c":{"Ok":{"Done":null}}})", ""},
    Case{R"({"t":"TrustedDeviceResponse","c":{"Done":null}})", "unknown variant `Done`, expected `Ok` or `Err`"},
    Case{R"({"t":"SwitchSidesUuid","c":["a","b","Check"]})", "invalid length 3, expected tuple variant Data::SwitchSidesUuid with 4 elements"},
    Case{R"({"t":"SwitchSidesUuid","c":["a","b","List",null]})", "unknown variant `List`, expected `Check` or `Consume`"}));

INSTANTIATE_TEST_SUITE_P(FileJobs, ReadEdgeTest, ::testing::Values(
    Case{R"({"t":"FS","c":["CancelWrite",{"id":7}]})", ""},
    Case{R"({"t":"FS","c":{"c":{"id":7},"t":"CancelWrite"}})", ""},
    Case{R"({"t":"FS","c":{"x":[1,{"y":2}],"t":"CancelWrite","c":{"id":7,"extra":true}}})", ""},
    Case{R"({"t":"FS","c":[6,{"id":7}]})", "invalid type: integer `6`, expected variant identifier"},
    Case{R"({"t":"FS","c":{"t":"CancelWrite","c":null}})", "invalid type: null, expected struct variant FS::CancelWrite"},
    Case{R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":1,"id":x}}})", "duplicate field `id`"},
    Case{R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"p","id":1,"file_num":2,"files":[["a.txt"]],"overwrite_detection":false,"total_size":1,"conn_id":3}}})", "invalid length 1, expected a tuple of size 2"},
    Case{R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":"A	B","compressed":false}}})", ""},
    Case{R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":5,"compressed":false}}})", "invalid type: integer `5`, expected byte array"},
    Case{R"({"t":"FS","c":{"t":"SendConfirm","c":"abc"}})", "invalid type: string \"abc\", expected a sequence"}));

INSTANTIATE_TEST_SUITE_P(ConfigRecords, ReadEdgeTest, ::testing::Values(
    Case{R"({"t":"SyncConfig","c":[{},{}]})", ""}, Case{R"({"t":"SyncConfig","c":[[],[]]})", ""},
    Case{R"({"t":"SyncConfig","c":[{}]})", "invalid length 1, expected a tuple of size 2"},
    Case{R"({"t":"SyncConfig","c":[{},{},{}]})", "trailing characters"},
    Case{R"({"c":[{},{},0],"t":"SyncConfig"})", "invalid length 3, expected 2 elements in sequence"},
    Case{R"({"t":"SyncConfig","c":{}})", "invalid type: map, expected a tuple of size 2"},
    Case{R"({"t":"SyncConfig","c":[{"id":{"a":1},"enc_id":"x"},{}]})", "expected `,` or `}`"},
    Case{R"({"t":"SyncConfig","c":[{"id":5,"id":"b"},{}]})", "duplicate field `id`"},
    Case{R"({"t":"SyncConfig","c":[{},{"socks":5}]})", "invalid type: integer `5`, expected struct Socks5Server"},
    Case{R"({"c":[{},{"socks":"x"}],"t":"SyncConfig"})", "invalid type: string \"x\", expected struct Socks5Server"},
    Case{R"({"t":"SyncConfig","c":[{},{"options":[]}]})", "expected `,` or `}`"},
    Case{R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":9223372036854775808}]})", "u64 value was too large"},
    Case{R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":{"a":1,"a":2}}]})", "duplicate key: `a`"},
    Case{R"({"c":[{},{"trusted_devices_v2":{"a":1,"a":2}}],"t":"SyncConfig"})", "duplicate key: `a`"},
    Case{R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":[null]}]})", "invalid type: null, expected any valid TOML value"},
    Case{R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":{"$__toml_private_datetime":"soon"}}]})", "failed to parse datetime"},
    Case{R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":{"$__toml_private_datetime":"1979-05-27","x":1}}]})", "trailing comma"},
    Case{R"({"c":[{},{"trusted_devices_v2":{"$__toml_private_datetime":"1979-05-27","x":1}}],"t":"SyncConfig"})", "invalid length 2, expected 1 element in map"},
    Case{R"({"t":"SocksWs","c":[{"proxy":"h:1"},5]})", "invalid type: integer `5`, expected a string"},
    Case{R"({"t":"SocksWs","c":[null]})", "invalid length 1, expected a tuple of size 2"}));

// Reads one SyncConfig content in both orders and checks they agree.
ConfigPair read_pair(const std::string& content, bool content_first_order) {
  const std::string text = content_first_order ? R"({"c":)" + content + R"(,"t":"SyncConfig"})"
                                               : R"({"t":"SyncConfig","c":)" + content + "}";
  auto d = read_data_message(text);
  EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().display());
  if (!d) return {};
  return *std::get<kind::SyncConfig>(*d).c;
}

TEST(ConfigRecordReadTest, TolerantMembersFallBackAndAreReported) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "content first" : "tag first");
    ConfigPair p = read_pair(
        R"([{"id":5,"enc_id":"x","key_pair":[[1]],"keys_confirmed":{"a":true,"b":"x"}},)"
        R"({"nat_type":"2","serial":7,"options":{"a":"1","b":2},"socks":{"proxy":1,"username":"u"}}])",
        buffered);
    EXPECT_EQ(p.config.id, "");
    EXPECT_EQ(p.config.enc_id, "x");
    EXPECT_TRUE(p.config.key_pair.secret_key.empty());
    EXPECT_TRUE(p.config.keys_confirmed.empty());
    EXPECT_EQ(p.config2.nat_type, 0);
    EXPECT_EQ(p.config2.serial, 7);
    EXPECT_TRUE(p.config2.options.empty());
    ASSERT_TRUE(p.config2.socks.has_value());
    EXPECT_EQ(p.config2.socks->username, "u");
    EXPECT_EQ(p.fallbacks.config, (std::vector<std::string>{"id", "key_pair", "keys_confirmed"}));
    EXPECT_EQ(p.fallbacks.config2, (std::vector<std::string>{"nat_type", "options", "socks.proxy"}));
    EXPECT_TRUE(p.fallbacks.config_fell_back("key_pair"));
    EXPECT_FALSE(p.fallbacks.config_fell_back("enc_id"));
  }
}

TEST(ConfigRecordReadTest, CleanPushReportsNothingAndArrayFormFillsInOrder) {
  for (bool buffered : {false, true}) {
    ConfigPair p = read_pair(R"([["a","b"],{"options":{"a":"1","a":"2"},"trusted_devices_v2":{"b":1,"a":2}}])", buffered);
    EXPECT_TRUE(p.fallbacks.empty());
    EXPECT_EQ(p.config.id, "a");
    EXPECT_EQ(p.config.enc_id, "b");
    EXPECT_EQ(p.config2.options.at("a"), "2");
    toml::table holder;
    p.config2.trusted_devices_v2->insert_into(holder, "v");
    std::string written;
    qvb_common::json::write_json_toml_value(written, *holder.get("v"));
    EXPECT_EQ(written, R"({"a":2,"b":1})");
  }
}

TEST(ConfigRecordReadTest, DatetimeReadsBackUnchanged) {
  for (bool buffered : {false, true}) {
    ConfigPair p = read_pair(R"([{},{"trusted_devices_v2":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"}}])", buffered);
    ASSERT_TRUE(p.config2.trusted_devices_v2);
    toml::table holder;
    p.config2.trusted_devices_v2->insert_into(holder, "v");
    std::string written;
    qvb_common::json::write_json_toml_value(written, *holder.get("v"));
    EXPECT_EQ(written, R"({"$__toml_private_datetime":"1979-05-27T07:32:00Z"})");
  }
}

// Values the settings file or the readers give that the JSON form cannot carry as they are: what
// is written reads back to the same text, only the uncarried value is gone, and a warning says so.
TEST(ReadDataMessageTest, ConfigValuesThatJsonCannotCarryAreLeftOutAlone) {
  struct Case {
    const char* grants;   // trusted_devices_v2 as the settings file holds it
    const char* written;  // the member as written; nullptr: left out
    int warnings;
  };
  const Case cases[] = {
      {R"({ a = 1, "$__toml_private_datetime" = "x" })", R"({"a":1,"$__toml_private_datetime":"x"})", 0},
      {R"({ t = { b = [2], "$__toml_private_datetime" = { z = 1 } } })", R"({"t":{"b":[2],"$__toml_private_datetime":{"z":1}}})", 0},
      {R"({ "$__toml_private_datetime" = 5 })", "{}", 1},
      {R"({ a = nan, b = 1 })", R"({"b":1})", 1},
      {R"({ a = [-inf, 2, inf] })", R"({"a":[2]})", 2},
      {R"({ t = { n = -nan } })", R"({"t":{}})", 1},
      {"inf", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grants);
    auto file = toml::parse(std::string("trusted_devices_v2 = ") + c.grants);
    Config2 record;
    record.serial = 3;
    record.trusted_devices_v2 = TomlValue::from_node(*file.get("trusted_devices_v2"));
    qvb_test::LogCapture logs;
    const std::string written = data_to_json(kind::SyncConfig{ConfigPair{Config{}, record}});
    if (c.written)
      EXPECT_NE(written.find(std::string(R"("trusted_devices_v2":)") + c.written + ","), std::string::npos) << written;
    else
      EXPECT_EQ(written.find("trusted_devices_v2"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("serial":3,)"), std::string::npos) << written;
    EXPECT_EQ(reread(written), written);
    EXPECT_EQ(logs.count("JSON cannot carry it") + logs.count("Left out the table key"), c.warnings);
  }
  // A datetime key beside others, as the readers take it, writes back to what reads the same.
  const std::string beside = R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":{"a":1,"$__toml_private_datetime":"x"}}]})";
  const std::string written = reread(beside);
  EXPECT_NE(written.find(R"("trusted_devices_v2":{"a":1,"$__toml_private_datetime":"x"})"), std::string::npos) << written;
  EXPECT_EQ(reread(written), written);
}

// Content that comes before its tag is held until the tag says how to read it. Holding it keeps
// its text, not a node per value, so decoding stays within a few times the input's size; past
// the capture budget (arrays and objects by the million) it answers an error.
TEST(ReadDataMessageTest, ContentCapturedBeforeItsTagStaysWithinASmallMultipleOfItsSize) {
  const auto repeated = [](std::string_view element, size_t bytes) {
    std::string body;
    body.reserve(bytes + element.size());
    while (body.size() < bytes) body.append(element);
    body.pop_back();  // the last separator
    return body;
  };
  struct Case {
    const char* label;
    std::string text;
    const char* error;  // nullptr: reads
  };
  constexpr size_t kTen = size_t{10} << 20;
  const std::string value(100, 'v');
  const Case cases[] = {
      {"numbers for a record", R"({"c":[)" + repeated("0,", kTen) + R"(],"t":"ChatMessage"})",
       "invalid type: sequence, expected struct variant Data::ChatMessage"},
      {"empty arrays past the budget", R"({"c":[)" + repeated("[],", kTen) + R"(],"t":"RawMessage"})",
       qvb_common::json::kCaptureTooLarge.data()},
      {"long strings for a map", R"({"c":{)" + repeated(R"("k":")" + value + R"(",)", kTen) + R"(},"t":"Options"})", nullptr},
      {"numbers for bytes", R"({"c":[)" + repeated("7,", kTen / 5) + R"(],"t":"RawMessage"})", nullptr},
  };
  // What the measuring itself adds, for a message of a few bytes.
  auto baseline = qvb_test::run_measuring_peak_memory([]() -> std::uint8_t {
    return read_data_message(R"({"c":[1],"t":"RawMessage"})") ? 0 : 1;
  });
  ASSERT_TRUE(baseline);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto run = qvb_test::run_measuring_peak_memory([&]() -> std::uint8_t {
      auto d = read_data_message(c.text);
      if (!c.error) return d ? 0 : 1;
      if (d) return 2;
      return d.error().display().find(c.error) != std::string::npos ? 0 : 3;
    });
    ASSERT_TRUE(run);
    EXPECT_EQ(run->result, 0) << "1: an error, 2: read whole, 3: another error";
    EXPECT_LE(run->rise_bytes - baseline->rise_bytes, static_cast<std::int64_t>(8 * c.text.size()))
        << c.text.size() << " bytes of input";
  }

  // Nested elements and members are read back from the held text where they stand.
  EXPECT_EQ(reread(R"({"c":{"text":"hi"},"t":"ChatMessage"})"), R"({"t":"ChatMessage","c":{"text":"hi"}})");
  EXPECT_EQ(reread(R"({"c":[1,[2],255],"t":"RawMessage"})"),
            "error: invalid type: sequence, expected u8 at line 1 column 33");
  EXPECT_EQ(reread(R"({"c":[{"x":[[1],{"y":2}]},["Clear",null]],"t":"Whiteboard"})"),
            "error: invalid type: map, expected a string at line 1 column 58");
  EXPECT_EQ(reread(R"({"x":[[[]]],"c":["w",{"q":[{}],"c":null,"t":"Exit"}],"t":"Whiteboard"})"),
            R"({"t":"Whiteboard","c":["w",{"t":"Exit"}]})");
}

// Whatever order the tag and content come in, what a message's decoded values hold keeps to a
// fixed budget: past it the message is refused with an error, having held no more than a small
// multiple of the budget, however long the frame is. A content just under the budget still reads.
TEST(ReadDataMessageTest, DecodedContentKeepsToAFixedBudgetPerMessage) {
  constexpr size_t kBudget = qvb_common::json::JsonTextReader::kDecodeBudget;
  const auto repeated = [](const std::function<std::string(size_t)>& element, size_t bytes) {
    std::string body;
    body.reserve(bytes + 64);
    for (size_t i = 0; body.size() < bytes; ++i) body.append(element(i)).push_back(',');
    body.pop_back();
    return body;
  };
  const std::string past(kBudget + 1, 'v');
  const std::string value(64 << 10, 'v');
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"one long text", R"({"t":"ChatMessage","c":{"text":")" + past + R"("}})"},
      {"long texts for a map",
       R"({"t":"Options","c":{)" + repeated([&](size_t) { return R"("k":")" + value + '"'; }, kBudget + (1 << 20)) + "}}"},
      // A settings member that cannot be read falls back to its default, but not past the budget.
      {"many members for a settings map",
       R"({"t":"SyncConfig","c":[{},{"options":{)" + repeated([](size_t i) { return '"' + std::to_string(i) + R"(":"")"; }, 10 << 20) + "}}]}"},
      {"many empty arrays for the settings",
       R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":[)" + repeated([](size_t) { return "[]"; }, 3 << 20) + "]}]}"},
      {"one long text before its tag", R"({"c":{"text":")" + past + R"("},"t":"ChatMessage"})"},
  };
  auto baseline = qvb_test::run_measuring_peak_memory([]() -> std::uint8_t {
    return read_data_message(R"({"t":"ChatMessage","c":{"text":"v"}})") ? 0 : 1;
  });
  ASSERT_TRUE(baseline);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto run = qvb_test::run_measuring_peak_memory([&]() -> std::uint8_t {
      auto d = read_data_message(c.text);
      if (d) return 2;
      return d.error().text == qvb_common::json::kDecodeTooLarge ? 0 : 3;
    });
    ASSERT_TRUE(run);
    EXPECT_EQ(run->result, 0) << "2: read whole, 3: another error";
    EXPECT_LE(run->rise_bytes - baseline->rise_bytes, static_cast<std::int64_t>(2 * kBudget))
        << c.text.size() << " bytes of input";
  }

  const std::string under(kBudget - 64, 'v');
  auto d = read_data_message(R"({"t":"ChatMessage","c":{"text":")" + under + R"("}})");
  ASSERT_TRUE(d) << d.error().display();
  ASSERT_TRUE(std::holds_alternative<kind::ChatMessage>(*d));
  EXPECT_EQ(std::get<kind::ChatMessage>(*d).c.text.size(), under.size());
}

// Two processes: the child sends the whole catalogue over a socket pair, one message per send of
// an IPC connection; the parent decodes every frame and compares it with what it would have
// written itself.
TEST(ReadDataMessageTest, TwoProcessesExchangeTheCatalogueOverASocketPair) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto table = golden_table();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    int status = 0;
    {
      boost::asio::io_context io;
      UnixSocket socket(io);
      socket.assign(boost::asio::local::stream_protocol(), fds[1]);
      IpcConnection connection(std::move(socket));
      boost::asio::co_spawn(
          io,
          [&]() -> boost::asio::awaitable<void> {
            for (const auto& g : table) {
              if (!co_await ipc_send(connection, g.message)) status = 1;
            }
          },
          [&](std::exception_ptr e) {
            if (e) status = 2;
          });
      io.run();
    }
    _exit(status);
  }
  close(fds[1]);
  qvb_common::BytesCodec codec;
  qvb_common::BytesMut buffer;
  size_t received = 0;
  uint8_t chunk[4096];
  while (true) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
    while (true) {
      auto frame = qvb_common::frame_decode(codec, buffer);
      ASSERT_TRUE(frame.has_value());
      if (!frame->has_value()) break;
      const auto& payload = frame->value();
      const std::string text(reinterpret_cast<const char*>(payload.data()), payload.size());
      ASSERT_LT(received, table.size());
      auto message = read_data_message(text);
      ASSERT_TRUE(message.has_value()) << text;
      EXPECT_EQ(message->index(), table[received].message.index());
      EXPECT_EQ(data_to_json(*message), table[received].text);
      ++received;
    }
  }
  close(fds[0]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received, table.size());
}

}  // namespace
}  // namespace libkestrine::ipc
