#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "ipc/write_json.h"

namespace libkestrine::ipc {
namespace {

Login office_login() {
  Login l;
  l.id = 3;
  l.peer_id = "123456789";
  l.name = "office";
  l.authorized = true;
  l.keyboard = l.clipboard = l.audio = l.file = l.file_transfer_enabled = l.restart = true;
  return l;
}

DeviceId id_with_last(uint8_t last) {
  DeviceId id{};
  id[31] = last;
  return id;
}

std::shared_ptr<const toml::node> toml_value(std::string_view toml_text) {
  auto table = toml::parse(toml_text);
  return std::make_shared<toml::table>(std::move(table));
}

ConfigPair sample_config_pair() {
  ConfigPair p;
  p.config.enc_id = "00enc";
  p.config.password = "pw";
  p.config.salt = "s";
  p.config.key_pair = {qvb_common::SecretBytes{1, 2}, Bytes{3}};
  p.config.key_confirmed = true;
  p.config.keys_confirmed = {{"k", true}};
  p.config2.rendezvous_server = "rs.example:21116";
  p.config2.nat_type = 2;
  p.config2.serial = -1;
  p.config2.trusted_devices_v2 = toml_value("a = 1");
  p.config2.options = {{"allow-websocket", "Y"}};
  return p;
}

struct Golden {
  Data message;
  std::string text;
};

// Every kind of the catalogue with the exact text it is written as.
std::vector<Golden> golden_table() {
  return {
      {kind::Login{office_login()},
       R"({"t":"Login","c":{"id":3,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"123456789","name":"office","avatar":"","authorized":true,"port_forward":"","keyboard":true,"clipboard":true,"audio":true,"file":true,"file_transfer_enabled":true,"restart":true,"recording":false,"block_input":false,"privacy_mode":false,"from_switch":false}})"},
      {kind::ChatMessage{{"hi \"there\""}}, R"({"t":"ChatMessage","c":{"text":"hi \"there\""}})"},
      {kind::SwitchPermission{{"keyboard", true}},
       R"({"t":"SwitchPermission","c":{"name":"keyboard","enabled":true}})"},
      {kind::SystemInfo{std::nullopt}, R"({"t":"SystemInfo","c":null})"},
      {kind::ClickTime{1700000000123}, R"({"t":"ClickTime","c":1700000000123})"},
      {kind::MouseMoveTime{std::numeric_limits<int64_t>::min()},
       R"({"t":"MouseMoveTime","c":-9223372036854775808})"},
      {kind::Authorize{}, R"({"t":"Authorize"})"},
      {kind::Close{}, R"({"t":"Close"})"},
      {kind::UserSid{501u}, R"({"t":"UserSid","c":501})"},
      {kind::OnlineStatus{std::pair<int64_t, bool>{-1, false}}, R"({"t":"OnlineStatus","c":[-1,false]})"},
      {kind::Config{{"id", std::nullopt}}, R"({"t":"Config","c":["id",null]})"},
      {kind::Options{std::unordered_map<std::string, std::string>{{"k", "v"}}},
       R"({"t":"Options","c":{"k":"v"}})"},
      {kind::NatType{1}, R"({"t":"NatType","c":1})"},
      {kind::ConfirmedKey{std::pair<Bytes, Bytes>{Bytes{1, 2}, Bytes{}}},
       R"({"t":"ConfirmedKey","c":[[1,2],[]]})"},
      {kind::RawMessage{Bytes{104, 105}}, R"({"t":"RawMessage","c":[104,105]})"},
      {kind::Socks{Socks5Server{"127.0.0.1:1080", "u", "p"}},
       R"({"t":"Socks","c":{"proxy":"127.0.0.1:1080","username":"u","password":"p"}})"},
      {kind::FS{fs::CancelWrite{3}}, R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":3}}})"},
      {kind::Test{}, R"({"t":"Test"})"},
      {kind::SyncConfig{sample_config_pair()},
       R"({"t":"SyncConfig","c":[{"enc_id":"00enc","password":"pw","salt":"s","key_pair":[[1,2],[3]],"key_confirmed":true,"keys_confirmed":{"k":true}},)"
       R"({"rendezvous_server":"rs.example:21116","nat_type":2,"serial":-1,"unlock_pin":"","trusted_devices_v2":{"a":1},"socks":null,"options":{"allow-websocket":"Y"}}]})"},
      {kind::ClipboardFileEnabled{true}, R"({"t":"ClipboardFileEnabled","c":true})"},
      {kind::PrivacyModeState{{1, PrivacyModeState::OffByPeer, "text"}},
       R"({"t":"PrivacyModeState","c":[1,{"t":"OffByPeer"},"text"]})"},
      {kind::TestRendezvousServer{}, R"({"t":"TestRendezvousServer"})"},
      {kind::Deployed{}, R"({"t":"Deployed"})"},
      {kind::Keyboard{keyboard::KeyDown{KeyName::Shift}},
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Shift"}})"},
      {kind::KeyboardResponse{keyboard_response::GetKeyState{false}},
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":false}})"},
      {kind::Mouse{mouse::MoveTo{{10, 20}}}, R"({"t":"Mouse","c":{"t":"MoveTo","c":[10,20]}})"},
      {kind::Control{control::Resolution{{0, 1920, 0, 1080}}},
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1920,"miny":0,"maxy":1080}}})"},
      {kind::Theme{"dark"}, R"({"t":"Theme","c":"dark"})"},
      {kind::Language{"fr"}, R"({"t":"Language","c":"fr"})"},
      {kind::Empty{}, R"({"t":"Empty"})"},
      {kind::Disconnected{}, R"({"t":"Disconnected"})"},
      {kind::DataPortableService{portable_service::Ping{}},
       R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {kind::SwitchSidesRequest{"uuid"}, R"({"t":"SwitchSidesRequest","c":"uuid"})"},
      {kind::SwitchSidesUuid{{"a", "b", SwitchSidesUuidUse::Check, std::nullopt}},
       R"({"t":"SwitchSidesUuid","c":["a","b","Check",null]})"},
      {kind::SwitchSidesBack{}, R"({"t":"SwitchSidesBack"})"},
      {kind::UrlLink{"a\"b"}, R"({"t":"UrlLink","c":"a\"b"})"},
      {kind::VoiceCallIncoming{}, R"({"t":"VoiceCallIncoming"})"},
      {kind::StartVoiceCall{}, R"({"t":"StartVoiceCall"})"},
      {kind::VoiceCallResponse{false}, R"({"t":"VoiceCallResponse","c":false})"},
      {kind::CloseVoiceCall{"bye"}, R"({"t":"CloseVoiceCall","c":"bye"})"},
      {kind::FileTransferLog{{"in", "out"}}, R"({"t":"FileTransferLog","c":["in","out"]})"},
      {kind::CmErr{"oops"}, R"({"t":"CmErr","c":"oops"})"},
      {kind::ReadJobInitResult{{1, 2, true, 3, Outcome<Bytes>(Bytes{7})}},
       R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[7]}}})"},
      {kind::FileBlockFromCM{{1, 2, Bytes{9, 9, 9}, true, 3}},
       R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":true,"conn_id":3}})"},
      {kind::FileReadDone{{1, 2, 3}}, R"({"t":"FileReadDone","c":{"id":1,"file_num":2,"conn_id":3}})"},
      {kind::FileReadError{{1, 2, "denied", 3}},
       R"({"t":"FileReadError","c":{"id":1,"file_num":2,"err":"denied","conn_id":3}})"},
      {kind::FileDigestFromCM{{1, 2, 1700000000, std::numeric_limits<uint64_t>::max(), true, 3}},
       R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":1700000000,"file_size":18446744073709551615,"is_resume":true,"conn_id":3}})"},
      {kind::AllFilesResult{{1, 3, "/tmp", Outcome<Bytes>(qvb_common::fail(std::string("gone")))}},
       R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/tmp","result":{"Err":"gone"}}})"},
      {kind::CheckHwcodec{}, R"({"t":"CheckHwcodec"})"},
      {kind::VideoConnCount{uint64_t{2}}, R"({"t":"VideoConnCount","c":2})"},
      {kind::WaylandScreencastRestoreToken{{"k", "v"}},
       R"({"t":"WaylandScreencastRestoreToken","c":["k","v"]})"},
      {kind::HwCodecConfig{std::string("{}")}, R"({"t":"HwCodecConfig","c":"{}"})"},
      {kind::TrustedDeviceManagement{trusted_device_command::List{}},
       R"({"t":"TrustedDeviceManagement","c":"List"})"},
      {kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(trusted_device_reply::Done{})},
       R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done"}})"},
      {kind::SecurityConfigError{"refused"}, R"({"t":"SecurityConfigError","c":"refused"})"},
      {kind::InstallOption{std::pair<std::string, std::string>{"a", "b"}},
       R"({"t":"InstallOption","c":["a","b"]})"},
      {kind::ControllingSessionCount{0}, R"({"t":"ControllingSessionCount","c":0})"},
      {kind::SocksWs{std::pair<std::optional<Socks5Server>, std::string>{std::nullopt, "Y"}},
       R"({"t":"SocksWs","c":[null,"Y"]})"},
      {kind::HasNoActiveConns{true}, R"({"t":"HasNoActiveConns","c":true})"},
      {kind::Whiteboard{{"w", custom_event::Clear{}}}, R"({"t":"Whiteboard","c":["w",{"t":"Clear"}]})"},
      {kind::ControlPermissionsRemoteModify{false},
       R"({"t":"ControlPermissionsRemoteModify","c":false})"},
  };
}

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
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":null,"y":null,"argb":0,"btns":-1,"text":"t"}}]})"},
      {kind::Whiteboard{{"w", custom_event::Exit{}}}, R"({"t":"Whiteboard","c":["w",{"t":"Exit"}]})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Clear{}}, R"({"t":"TrustedDeviceManagement","c":"Clear"})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Remove{{DeviceId{}}}},
       R"({"t":"TrustedDeviceManagement","c":{"Remove":[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]}})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Remove{}}, R"({"t":"TrustedDeviceManagement","c":{"Remove":[]}})"},
      {kind::TrustedDeviceManagement{trusted_device_command::Renew{{id_with_last(255)}}},
       R"({"t":"TrustedDeviceManagement","c":{"Renew":[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255]]}})"},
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
  std::string out;
  write_json_config(out, p.config);
  out.push_back(' ');
  write_json_config2(out, p.config2);
  EXPECT_EQ(out,
            R"({"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}} )"
            R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","socks":null,"options":{}})");

  p.config.id = "123";
  p.config2.trusted_devices = "legacy";
  p.config2.socks = Socks5Server{"h:1", "u", "p"};
  p.config2.trusted_devices_v2 = toml_value("z = 1\nb = [{ x = 1 }]\na = { y = 2 }");
  out.clear();
  write_json_config(out, p.config);
  out.push_back(' ');
  write_json_config2(out, p.config2);
  EXPECT_EQ(out,
            R"({"id":"123","enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}} )"
            R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"legacy",)"
            R"("trusted_devices_v2":{"z":1,"b":[{"x":1}],"a":{"y":2}},"socks":{"proxy":"h:1","username":"u","password":"p"},"options":{}})");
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
