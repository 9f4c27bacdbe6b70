#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "ipc/tests/catalogue_samples.h"
#include "ipc/write_json.h"

namespace libkestrine::ipc {
namespace {

using namespace samples;

TEST(WriteJsonDataTest, GoldenTextOfEveryKind) {
  const auto table = golden_table();
  std::set<size_t> kinds;
  for (const auto& g : table) {
    kinds.insert(g.message.index());
    EXPECT_EQ(data_to_json(g.message), g.text) << kDataKindNames[g.message.index()];
    EXPECT_TRUE(nlohmann::json::accept(g.text)) << g.text;
  }
  EXPECT_EQ(kinds.size(), kDataKindCount) << "a kind is missing from the golden table";
}

TEST(WriteJsonDataTest, AbsentOptionalContentsAreWrittenAsNull) {
  const Data absent[] = {
      kind::SystemInfo{},   kind::HwCodecConfig{}, kind::UserSid{},        kind::OnlineStatus{},
      kind::Options{},      kind::NatType{},       kind::ConfirmedKey{},   kind::Socks{},
      kind::SyncConfig{},   kind::VideoConnCount{}, kind::InstallOption{}, kind::SocksWs{},
      kind::HasNoActiveConns{}, kind::ControlPermissionsRemoteModify{},
  };
  for (const Data& d : absent) {
    EXPECT_EQ(data_to_json(d), "{\"t\":\"" + std::string(data_kind_name(d)) + "\",\"c\":null}");
  }
}

struct NestedCase {
  Data message;
  std::string text;
};

TEST(WriteJsonDataTest, NestedEnumsAndRecords) {
  std::vector<NestedCase> cases = {
      {kind::Keyboard{keyboard::Sequence{"abc"}}, R"({"t":"Keyboard","c":{"t":"Sequence","c":"abc"}})"},
      {kind::Keyboard{keyboard::KeyUp{KeyLayout{U'a'}}}, R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Layout":"a"}}})"},
      {kind::Keyboard{keyboard::KeyUp{KeyLayout{U'"'}}}, R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Layout":"\""}}})"},
      {kind::Keyboard{keyboard::KeyUp{KeyLayout{U'\u00e9'}}}, "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyUp\",\"c\":{\"Layout\":\"\xc3\xa9\"}}}"},
      {kind::Keyboard{keyboard::KeyClick{KeyRaw{36}}}, R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Raw":36}}})"},
      {kind::Keyboard{keyboard::GetKeyState{KeyName::CapsLock}}, R"({"t":"Keyboard","c":{"t":"GetKeyState","c":"CapsLock"}})"},
      {kind::Keyboard{keyboard::KeyDown{KeyName::RightAlt}}, R"({"t":"Keyboard","c":{"t":"KeyDown","c":"RightAlt"}})"},
      {kind::Mouse{mouse::MoveRelative{{-5, 3}}}, R"({"t":"Mouse","c":{"t":"MoveRelative","c":[-5,3]}})"},
      {kind::Mouse{mouse::Down{MouseButton::Left}}, R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})"},
      {kind::Mouse{mouse::Up{MouseButton::ScrollRight}}, R"({"t":"Mouse","c":{"t":"Up","c":"ScrollRight"}})"},
      {kind::Mouse{mouse::Click{MouseButton::Right}}, R"({"t":"Mouse","c":{"t":"Click","c":"Right"}})"},
      {kind::Mouse{mouse::ScrollX{-1}}, R"({"t":"Mouse","c":{"t":"ScrollX","c":-1}})"},
      {kind::Mouse{mouse::ScrollY{2}}, R"({"t":"Mouse","c":{"t":"ScrollY","c":2}})"},
      {kind::Mouse{mouse::Refresh{}}, R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {kind::DataPortableService{portable_service::Pong{}}, R"({"t":"DataPortableService","c":{"t":"Pong"}})"},
      {kind::DataPortableService{portable_service::AuthToken{"tok"}}, R"({"t":"DataPortableService","c":{"t":"AuthToken","c":"tok"}})"},
      {kind::DataPortableService{portable_service::AuthResult{true}}, R"({"t":"DataPortableService","c":{"t":"AuthResult","c":true}})"},
      {kind::DataPortableService{portable_service::ConnCount{std::nullopt}}, R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {kind::DataPortableService{portable_service::ConnCount{3}}, R"({"t":"DataPortableService","c":{"t":"ConnCount","c":3}})"},
      {kind::DataPortableService{portable_service::Mouse{{Bytes{1, 2}, -5, "text", 7u, true, false}}},
       R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2],-5,"text",7,true,false]}})"},
      {kind::DataPortableService{portable_service::Pointer{{Bytes{1, 2}, -5}}}, R"({"t":"DataPortableService","c":{"t":"Pointer","c":[[1,2],-5]}})"},
      {kind::DataPortableService{portable_service::Key{Bytes{8, 9}}}, R"({"t":"DataPortableService","c":{"t":"Key","c":[8,9]}})"},
      {kind::DataPortableService{portable_service::RequestStart{}}, R"({"t":"DataPortableService","c":{"t":"RequestStart"}})"},
      {kind::DataPortableService{portable_service::WillClose{}}, R"({"t":"DataPortableService","c":{"t":"WillClose"}})"},
      {kind::DataPortableService{portable_service::CmShowElevation{false}}, R"({"t":"DataPortableService","c":{"t":"CmShowElevation","c":false}})"},
      {kind::PrivacyModeState{{-3, PrivacyModeState::OffSucceeded, ""}}, R"({"t":"PrivacyModeState","c":[-3,{"t":"OffSucceeded"},""]})"},
      {kind::PrivacyModeState{{0, PrivacyModeState::OffUnknown, "x"}}, R"({"t":"PrivacyModeState","c":[0,{"t":"OffUnknown"},"x"]})"},
      {kind::SwitchSidesUuid{{"a", "b", SwitchSidesUuidUse::Consume, true}}, R"({"t":"SwitchSidesUuid","c":["a","b","Consume",true]})"},
      {kind::Whiteboard{{"w", custom_event::Cursor{{1.5f, 2.0f, 4294901760u, 1, ""}}}},
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":2.0,"argb":4294901760,"btns":1,"text":""}}]})"},
      {kind::Whiteboard{{"w", custom_event::Cursor{{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), 0, -1, "t"}}}},
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":0.0,"y":0.0,"argb":0,"btns":-1,"text":"t"}}]})"},
      {kind::Whiteboard{{"w", custom_event::Exit{}}}, R"({"t":"Whiteboard","c":["w",{"t":"Exit"}]})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Clear{}}, R"({"t":"TrustedDeviceManagement","c":"Clear"})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Remove{{DeviceId{}}}},
       R"({"t":"TrustedDeviceManagement","c":{"Remove":[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]}})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Remove{}}, R"({"t":"TrustedDeviceManagement","c":{"Remove":[]}})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Renew{{id_with_last(255)}}},
       R"({"t":"TrustedDeviceManagement","c":{"Renew":[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255]]}})"},
      {kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(trusted_device_reply::Done{})},
       R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done"}})"},
      {kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(trusted_device_reply::Devices{"[]"})},
       R"({"t":"TrustedDeviceResponse","c":{"Ok":{"Devices":"[]"}}})"},
      {kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(qvb_common::fail(std::string("no")))},
       R"({"t":"TrustedDeviceResponse","c":{"Err":"no"}})"},
      {kind::SocksWs{std::pair<std::optional<Socks5Server>, std::string>{Socks5Server{"p", "", ""}, "N"}},
       R"({"t":"SocksWs","c":[{"proxy":"p","username":"","password":""},"N"]})"},
      {kind::Options{std::unordered_map<std::string, std::string>{}}, R"({"t":"Options","c":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_to_json(c.message), c.text);
}

TEST(WriteJsonDataTest, FileJobCommands) {
  std::vector<NestedCase> cases = {
      {kind::FS{fs::ReadEmptyDirs{"d", true}}, R"({"t":"FS","c":{"t":"ReadEmptyDirs","c":{"dir":"d","include_hidden":true}}})"},
      {kind::FS{fs::ReadDir{"in", false}}, R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"in","include_hidden":false}}})"},
      {kind::FS{fs::RemoveDir{"old", 7, true}}, R"({"t":"FS","c":{"t":"RemoveDir","c":{"path":"old","id":7,"recursive":true}}})"},
      {kind::FS{fs::RemoveFile{"f", 1, 2}}, R"({"t":"FS","c":{"t":"RemoveFile","c":{"path":"f","id":1,"file_num":2}}})"},
      {kind::FS{fs::CreateDir{"n", 4}}, R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"n","id":4}}})"},
      {kind::FS{fs::NewWrite{"in", 3, 0, {{"a", 12}, {"b", 0}}, true, 12, 1}},
       R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"in","id":3,"file_num":0,"files":[["a",12],["b",0]],"overwrite_detection":true,"total_size":12,"conn_id":1}}})"},
      {kind::FS{fs::CancelWrite{3}}, R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":3}}})"},
      {kind::FS{fs::WriteBlock{3, 0, Bytes{104, 105}, false}},
       R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":3,"file_num":0,"data":[104,105],"compressed":false}}})"},
      {kind::FS{fs::WriteDone{3, 1}}, R"({"t":"FS","c":{"t":"WriteDone","c":{"id":3,"file_num":1}}})"},
      {kind::FS{fs::WriteError{3, 1, "full"}}, R"({"t":"FS","c":{"t":"WriteError","c":{"id":3,"file_num":1,"err":"full"}}})"},
      {kind::FS{fs::WriteOffset{3, 1, 4294967295u}}, R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":3,"file_num":1,"offset_blk":4294967295}}})"},
      {kind::FS{fs::CheckDigest{3, 1, 10, 20, true, false}},
       R"({"t":"FS","c":{"t":"CheckDigest","c":{"id":3,"file_num":1,"file_size":10,"last_modified":20,"is_upload":true,"is_resume":false}}})"},
      {kind::FS{fs::SendConfirm{Bytes{8, 1, 16, 0}}}, R"({"t":"FS","c":{"t":"SendConfirm","c":[8,1,16,0]}})"},
      {kind::FS{fs::Rename{2, "a", "b"}}, R"({"t":"FS","c":{"t":"Rename","c":{"id":2,"path":"a","new_name":"b"}}})"},
      {kind::FS{fs::ReadFile{"p", 1, 2, true, 3, false}},
       R"({"t":"FS","c":{"t":"ReadFile","c":{"path":"p","id":1,"file_num":2,"include_hidden":true,"conn_id":3,"overwrite_detection":false}}})"},
      {kind::FS{fs::CancelRead{1, 3}}, R"({"t":"FS","c":{"t":"CancelRead","c":{"id":1,"conn_id":3}}})"},
      {kind::FS{fs::SendConfirmForRead{1, 2, true, 5, 3}},
       R"({"t":"FS","c":{"t":"SendConfirmForRead","c":{"id":1,"file_num":2,"skip":true,"offset_blk":5,"conn_id":3}}})"},
      {kind::FS{fs::ReadAllFiles{"p", 1, false, 3}},
       R"({"t":"FS","c":{"t":"ReadAllFiles","c":{"path":"p","id":1,"include_hidden":false,"conn_id":3}}})"},
      {kind::FS{fs::NewWrite{"in", 3, 0, {}, false, 0, 1}},
       R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"in","id":3,"file_num":0,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":1}}})"},
  };
  std::set<size_t> variants;
  for (const auto& c : cases) {
    variants.insert(std::get<kind::FS>(c.message).c.index());
    EXPECT_EQ(data_to_json(c.message), c.text);
  }
  EXPECT_EQ(variants.size(), kFsNames.size());
}

TEST(WriteJsonDataTest, ConfigRecordsLeaveOutEmptyMembers) {
  ConfigPair p;
  p.config.id = "";
  p.config2.trusted_devices = "";
  EXPECT_EQ(data_to_json(kind::SyncConfig{p}),
            R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},)"
            R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","socks":null,"options":{}}]})");

  p.config.id = "123";
  p.config2.trusted_devices = "legacy";
  p.config2.socks = Socks5Server{"h:1", "u", "p"};
  p.config2.trusted_devices_v2 = toml_value("z = 1\nb = [{ x = 1 }]\na = { y = 2 }");
  EXPECT_EQ(data_to_json(kind::SyncConfig{p}),
            R"({"t":"SyncConfig","c":[{"id":"123","enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},)"
            R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"legacy",)"
            R"("trusted_devices_v2":{"z":1,"b":[{"x":1}],"a":{"y":2}},"socks":{"proxy":"h:1","username":"u","password":"p"},"options":{}}]})");
}

TEST(WriteJsonDataTest, KeyTableOrder) {
  EXPECT_EQ(kKeyNames[9], "F1");
  EXPECT_EQ(kKeyNames[10], "F10");
  EXPECT_EQ(kKeyNames[13], "F2");
  EXPECT_EQ(kKeyNames[79], "RightAlt");
  EXPECT_EQ(kKeyNames[80], "Layout");
  EXPECT_EQ(key_index(Key{KeyName::RightAlt}), 79u);
  EXPECT_EQ(key_index(Key{KeyRaw{1}}), 81u);
  std::string out;
  write_json_key(out, KeyName::F10);
  EXPECT_EQ(out, R"("F10")");
}

}  // namespace
}  // namespace libkestrine::ipc
