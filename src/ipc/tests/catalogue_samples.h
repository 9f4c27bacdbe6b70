#pragma once
// Every kind of the catalogue with the exact text it is written as; shared by the writer and
// reader tests.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "ipc/data.h"

namespace libkestrine::ipc::samples {

inline Login office_login() {
  Login l;
  l.id = 3;
  l.peer_id = "123456789";
  l.name = "office";
  l.authorized = true;
  l.keyboard = l.clipboard = l.audio = l.file = l.file_transfer_enabled = l.restart = true;
  return l;
}

inline DeviceId id_with_last(uint8_t last) {
  DeviceId id{};
  id[31] = last;
  return id;
}

inline TomlValue toml_value(std::string_view toml_text) {
  return TomlValue::from_node(toml::parse(toml_text));
}

inline ConfigPair sample_config_pair() {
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
inline std::vector<Golden> golden_table() {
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

}  // namespace libkestrine::ipc::samples
