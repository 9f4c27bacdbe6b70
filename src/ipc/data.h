#pragma once
// The IPC message catalogue: `Data`, one of 61 kinds, and every record and nested enum that the
// kinds carry. A kind's index is its position in the variant and its tag text is
// kDataKindNames[index]. Values own their contents.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/config_records.h"
#include "keyloom/key.h"
#include "qvb_common/json/json_writer.h"
#include "qvb_common/result.h"

namespace libkestrine::ipc {

using Bytes = qvb_common::json::Bytes;
using DeviceId = qvb_common::json::DeviceId;  // a trusted-device record id
// A result that either succeeds with a value or fails with a text: {"Ok":..} or {"Err":".."}.
template <class T>
using Outcome = qvb_common::Result<T, std::string>;

// ---- records ------------------------------------------------------------------------------

struct Login {
  int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  std::string avatar;
  bool authorized = false;
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool privacy_mode = false;
  bool from_switch = false;
};

struct ChatMessage {
  std::string text;
};

struct SwitchPermission {
  std::string name;
  bool enabled = false;
};

struct ReadJobInitResult {
  int32_t id = 0;
  int32_t file_num = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  Outcome<Bytes> result;
};

struct FileBlockFromCM {
  int32_t id = 0;
  int32_t file_num = 0;
  Bytes block;  // never written; always empty after crossing the channel
  bool compressed = false;
  int32_t conn_id = 0;
};

struct FileReadDone {
  int32_t id = 0;
  int32_t file_num = 0;
  int32_t conn_id = 0;
};

struct FileReadError {
  int32_t id = 0;
  int32_t file_num = 0;
  std::string err;
  int32_t conn_id = 0;
};

struct FileDigestFromCM {
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t last_modified = 0;
  uint64_t file_size = 0;
  bool is_resume = false;
  int32_t conn_id = 0;
};

struct AllFilesResult {
  int32_t id = 0;
  int32_t conn_id = 0;
  std::string path;
  Outcome<Bytes> result;
};

// ---- keyboard -----------------------------------------------------------------------------

// The key values live with the input simulator, which turns them into keycodes.
using keyloom::Key;
using keyloom::KeyLayout;
using keyloom::KeyName;
using keyloom::KeyRaw;
inline constexpr size_t kNamedKeyCount = keyloom::kNamedKeyCount;
extern const std::array<std::string_view, 82> kKeyNames;
size_t key_index(const Key& key);

namespace keyboard {
struct Sequence { std::string c; };
struct KeyDown { Key c; };
struct KeyUp { Key c; };
struct KeyClick { Key c; };
struct GetKeyState { Key c; };
}  // namespace keyboard
using DataKeyboard = std::variant<keyboard::Sequence, keyboard::KeyDown, keyboard::KeyUp,
                                  keyboard::KeyClick, keyboard::GetKeyState>;
inline constexpr std::array<std::string_view, 5> kDataKeyboardNames = {
    "Sequence", "KeyDown", "KeyUp", "KeyClick", "GetKeyState"};

namespace keyboard_response {
struct GetKeyState { bool c = false; };
}  // namespace keyboard_response
using DataKeyboardResponse = std::variant<keyboard_response::GetKeyState>;
inline constexpr std::array<std::string_view, 1> kDataKeyboardResponseNames = {"GetKeyState"};

// ---- mouse and control --------------------------------------------------------------------

enum class MouseButton : uint8_t {
  Left, Middle, Right, Back, Forward, ScrollUp, ScrollDown, ScrollLeft, ScrollRight
};
inline constexpr std::array<std::string_view, 9> kMouseButtonNames = {
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft",
    "ScrollRight"};

namespace mouse {
struct MoveTo { std::pair<int32_t, int32_t> c; };
struct MoveRelative { std::pair<int32_t, int32_t> c; };
struct Down { MouseButton c = MouseButton::Left; };
struct Up { MouseButton c = MouseButton::Left; };
struct Click { MouseButton c = MouseButton::Left; };
struct ScrollX { int32_t c = 0; };
struct ScrollY { int32_t c = 0; };
struct Refresh {};
}  // namespace mouse
using DataMouse = std::variant<mouse::MoveTo, mouse::MoveRelative, mouse::Down, mouse::Up,
                               mouse::Click, mouse::ScrollX, mouse::ScrollY, mouse::Refresh>;
inline constexpr std::array<std::string_view, 8> kDataMouseNames = {
    "MoveTo", "MoveRelative", "Down", "Up", "Click", "ScrollX", "ScrollY", "Refresh"};

struct Resolution {
  int32_t minx = 0;
  int32_t maxx = 0;
  int32_t miny = 0;
  int32_t maxy = 0;
};
namespace control {
struct Resolution { ipc::Resolution c; };
}  // namespace control
using DataControl = std::variant<control::Resolution>;
inline constexpr std::array<std::string_view, 1> kDataControlNames = {"Resolution"};

// ---- portable service and privacy mode ----------------------------------------------------

namespace portable_service {
struct Ping {};
struct Pong {};
struct AuthToken { std::string c; };
struct AuthResult { bool c = false; };
struct ConnCount { std::optional<uint64_t> c; };
struct Mouse { std::tuple<Bytes, int32_t, std::string, uint32_t, bool, bool> c; };
struct Pointer { std::pair<Bytes, int32_t> c; };
struct Key { Bytes c; };
struct RequestStart {};
struct WillClose {};
struct CmShowElevation { bool c = false; };
}  // namespace portable_service
using DataPortableService =
    std::variant<portable_service::Ping, portable_service::Pong, portable_service::AuthToken,
                 portable_service::AuthResult, portable_service::ConnCount,
                 portable_service::Mouse, portable_service::Pointer, portable_service::Key,
                 portable_service::RequestStart, portable_service::WillClose,
                 portable_service::CmShowElevation>;
inline constexpr std::array<std::string_view, 11> kDataPortableServiceNames = {
    "Ping", "Pong", "AuthToken", "AuthResult", "ConnCount", "Mouse", "Pointer", "Key",
    "RequestStart", "WillClose", "CmShowElevation"};

enum class PrivacyModeState : uint8_t { OffSucceeded, OffByPeer, OffUnknown };
inline constexpr std::array<std::string_view, 3> kPrivacyModeStateNames = {
    "OffSucceeded", "OffByPeer", "OffUnknown"};

// ---- whiteboard and switch sides ----------------------------------------------------------

struct Cursor {
  float x = 0;
  float y = 0;
  uint32_t argb = 0;
  int32_t btns = 0;
  std::string text;
};

namespace custom_event {
struct Cursor { ipc::Cursor c; };
struct Clear {};
struct Exit {};
}  // namespace custom_event
using CustomEvent = std::variant<custom_event::Cursor, custom_event::Clear, custom_event::Exit>;
inline constexpr std::array<std::string_view, 3> kCustomEventNames = {"Cursor", "Clear", "Exit"};

enum class SwitchSidesUuidUse : uint8_t { Check, Consume };
inline constexpr std::array<std::string_view, 2> kSwitchSidesUuidUseNames = {"Check", "Consume"};

// ---- trusted devices ----------------------------------------------------------------------

namespace trusted_device_command {
struct List {};
struct Clear {};
struct Remove { std::vector<DeviceId> c; };
struct Renew { std::vector<DeviceId> c; };
}  // namespace trusted_device_command
using TrustedDeviceCommand =
    std::variant<trusted_device_command::List, trusted_device_command::Clear,
                 trusted_device_command::Remove, trusted_device_command::Renew>;
inline constexpr std::array<std::string_view, 4> kTrustedDeviceCommandNames = {
    "List", "Clear", "Remove", "Renew"};

namespace trusted_device_reply {
struct Done {};
struct Devices { std::string c; };  // the device list as JSON text
}  // namespace trusted_device_reply
using TrustedDeviceReply = std::variant<trusted_device_reply::Done, trusted_device_reply::Devices>;
inline constexpr std::array<std::string_view, 2> kTrustedDeviceReplyNames = {"Done", "Devices"};

// ---- file-job commands --------------------------------------------------------------------

struct FileEntry {
  std::string name;
  uint64_t size = 0;
};

namespace fs {
struct ReadEmptyDirs { std::string dir; bool include_hidden = false; };
struct ReadDir { std::string dir; bool include_hidden = false; };
struct RemoveDir { std::string path; int32_t id = 0; bool recursive = false; };
struct RemoveFile { std::string path; int32_t id = 0; int32_t file_num = 0; };
struct CreateDir { std::string path; int32_t id = 0; };
struct NewWrite {
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  std::vector<FileEntry> files;
  bool overwrite_detection = false;
  uint64_t total_size = 0;
  int32_t conn_id = 0;
};
struct CancelWrite { int32_t id = 0; };
struct WriteBlock { int32_t id = 0; int32_t file_num = 0; Bytes data; bool compressed = false; };
struct WriteDone { int32_t id = 0; int32_t file_num = 0; };
struct WriteError { int32_t id = 0; int32_t file_num = 0; std::string err; };
struct WriteOffset { int32_t id = 0; int32_t file_num = 0; uint32_t offset_blk = 0; };
struct CheckDigest {
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t file_size = 0;
  uint64_t last_modified = 0;
  bool is_upload = false;
  bool is_resume = false;
};
struct SendConfirm { Bytes c; };
struct Rename { int32_t id = 0; std::string path; std::string new_name; };
struct ReadFile {
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  bool overwrite_detection = false;
};
struct CancelRead { int32_t id = 0; int32_t conn_id = 0; };
struct SendConfirmForRead {
  int32_t id = 0;
  int32_t file_num = 0;
  bool skip = false;
  uint32_t offset_blk = 0;
  int32_t conn_id = 0;
};
struct ReadAllFiles { std::string path; int32_t id = 0; bool include_hidden = false; int32_t conn_id = 0; };
}  // namespace fs
using FS = std::variant<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile,
                        fs::CreateDir, fs::NewWrite, fs::CancelWrite, fs::WriteBlock,
                        fs::WriteDone, fs::WriteError, fs::WriteOffset, fs::CheckDigest,
                        fs::SendConfirm, fs::Rename, fs::ReadFile, fs::CancelRead,
                        fs::SendConfirmForRead, fs::ReadAllFiles>;
inline constexpr std::array<std::string_view, 18> kFsNames = {
    "ReadEmptyDirs", "ReadDir", "RemoveDir", "RemoveFile", "CreateDir", "NewWrite",
    "CancelWrite", "WriteBlock", "WriteDone", "WriteError", "WriteOffset", "CheckDigest",
    "SendConfirm", "Rename", "ReadFile", "CancelRead", "SendConfirmForRead", "ReadAllFiles"};

// ---- the message ----------------------------------------------------------------------------

// A kind with content: distinct per index so that two kinds with the same content type stay
// apart in the variant.
template <size_t Index, class T>
struct KindOf {
  static constexpr size_t kIndex = Index;
  using Content = T;
  T c;
};
// A kind without content.
template <size_t Index>
struct UnitKind {
  static constexpr size_t kIndex = Index;
};

namespace kind {
using Login = KindOf<0, ipc::Login>;
using ChatMessage = KindOf<1, ipc::ChatMessage>;
using SwitchPermission = KindOf<2, ipc::SwitchPermission>;
using SystemInfo = KindOf<3, std::optional<std::string>>;
using ClickTime = KindOf<4, int64_t>;
using MouseMoveTime = KindOf<5, int64_t>;
using Authorize = UnitKind<6>;
using Close = UnitKind<7>;
using UserSid = KindOf<8, std::optional<uint32_t>>;
using OnlineStatus = KindOf<9, std::optional<std::pair<int64_t, bool>>>;
using Config = KindOf<10, std::pair<std::string, std::optional<std::string>>>;
using Options = KindOf<11, std::optional<std::unordered_map<std::string, std::string>>>;
using NatType = KindOf<12, std::optional<int32_t>>;
using ConfirmedKey = KindOf<13, std::optional<std::pair<Bytes, Bytes>>>;
using RawMessage = KindOf<14, Bytes>;
using Socks = KindOf<15, std::optional<Socks5Server>>;
using FS = KindOf<16, ipc::FS>;
using Test = UnitKind<17>;
using SyncConfig = KindOf<18, std::optional<ConfigPair>>;
using ClipboardFileEnabled = KindOf<19, bool>;
using PrivacyModeState = KindOf<20, std::tuple<int32_t, ipc::PrivacyModeState, std::string>>;
using TestRendezvousServer = UnitKind<21>;
using Deployed = UnitKind<22>;
using Keyboard = KindOf<23, DataKeyboard>;
using KeyboardResponse = KindOf<24, DataKeyboardResponse>;
using Mouse = KindOf<25, DataMouse>;
using Control = KindOf<26, DataControl>;
using Theme = KindOf<27, std::string>;
using Language = KindOf<28, std::string>;
using Empty = UnitKind<29>;
using Disconnected = UnitKind<30>;
using DataPortableService = KindOf<31, ipc::DataPortableService>;
using SwitchSidesRequest = KindOf<32, std::string>;
using SwitchSidesUuid =
    KindOf<33, std::tuple<std::string, std::string, SwitchSidesUuidUse, std::optional<bool>>>;
using SwitchSidesBack = UnitKind<34>;
using UrlLink = KindOf<35, std::string>;
using VoiceCallIncoming = UnitKind<36>;
using StartVoiceCall = UnitKind<37>;
using VoiceCallResponse = KindOf<38, bool>;
using CloseVoiceCall = KindOf<39, std::string>;
using FileTransferLog = KindOf<40, std::pair<std::string, std::string>>;
using CmErr = KindOf<41, std::string>;
using ReadJobInitResult = KindOf<42, ipc::ReadJobInitResult>;
using FileBlockFromCM = KindOf<43, ipc::FileBlockFromCM>;
using FileReadDone = KindOf<44, ipc::FileReadDone>;
using FileReadError = KindOf<45, ipc::FileReadError>;
using FileDigestFromCM = KindOf<46, ipc::FileDigestFromCM>;
using AllFilesResult = KindOf<47, ipc::AllFilesResult>;
using CheckHwcodec = UnitKind<48>;
using VideoConnCount = KindOf<49, std::optional<uint64_t>>;
using WaylandScreencastRestoreToken = KindOf<50, std::pair<std::string, std::string>>;
using HwCodecConfig = KindOf<51, std::optional<std::string>>;
using TrustedDeviceManagement = KindOf<52, TrustedDeviceCommand>;
using TrustedDeviceResponse = KindOf<53, Outcome<TrustedDeviceReply>>;
using SecurityConfigError = KindOf<54, std::string>;
using InstallOption = KindOf<55, std::optional<std::pair<std::string, std::string>>>;
using ControllingSessionCount = KindOf<56, uint64_t>;
using SocksWs = KindOf<57, std::optional<std::pair<std::optional<Socks5Server>, std::string>>>;
using HasNoActiveConns = KindOf<58, std::optional<bool>>;
using Whiteboard = KindOf<59, std::pair<std::string, CustomEvent>>;
using ControlPermissionsRemoteModify = KindOf<60, std::optional<bool>>;
}  // namespace kind

using Data = std::variant<
    kind::Login, kind::ChatMessage, kind::SwitchPermission, kind::SystemInfo, kind::ClickTime,
    kind::MouseMoveTime, kind::Authorize, kind::Close, kind::UserSid, kind::OnlineStatus,
    kind::Config, kind::Options, kind::NatType, kind::ConfirmedKey, kind::RawMessage, kind::Socks,
    kind::FS, kind::Test, kind::SyncConfig, kind::ClipboardFileEnabled, kind::PrivacyModeState,
    kind::TestRendezvousServer, kind::Deployed, kind::Keyboard, kind::KeyboardResponse,
    kind::Mouse, kind::Control, kind::Theme, kind::Language, kind::Empty, kind::Disconnected,
    kind::DataPortableService, kind::SwitchSidesRequest, kind::SwitchSidesUuid,
    kind::SwitchSidesBack, kind::UrlLink, kind::VoiceCallIncoming, kind::StartVoiceCall,
    kind::VoiceCallResponse, kind::CloseVoiceCall, kind::FileTransferLog, kind::CmErr,
    kind::ReadJobInitResult, kind::FileBlockFromCM, kind::FileReadDone, kind::FileReadError,
    kind::FileDigestFromCM, kind::AllFilesResult, kind::CheckHwcodec, kind::VideoConnCount,
    kind::WaylandScreencastRestoreToken, kind::HwCodecConfig, kind::TrustedDeviceManagement,
    kind::TrustedDeviceResponse, kind::SecurityConfigError, kind::InstallOption,
    kind::ControllingSessionCount, kind::SocksWs, kind::HasNoActiveConns, kind::Whiteboard,
    kind::ControlPermissionsRemoteModify>;

inline constexpr size_t kDataKindCount = 61;
static_assert(std::variant_size_v<Data> == kDataKindCount);

inline constexpr std::array<std::string_view, kDataKindCount> kDataKindNames = {
    "Login", "ChatMessage", "SwitchPermission", "SystemInfo", "ClickTime", "MouseMoveTime",
    "Authorize", "Close", "UserSid", "OnlineStatus", "Config", "Options", "NatType",
    "ConfirmedKey", "RawMessage", "Socks", "FS", "Test", "SyncConfig", "ClipboardFileEnabled",
    "PrivacyModeState", "TestRendezvousServer", "Deployed", "Keyboard", "KeyboardResponse",
    "Mouse", "Control", "Theme", "Language", "Empty", "Disconnected", "DataPortableService",
    "SwitchSidesRequest", "SwitchSidesUuid", "SwitchSidesBack", "UrlLink", "VoiceCallIncoming",
    "StartVoiceCall", "VoiceCallResponse", "CloseVoiceCall", "FileTransferLog", "CmErr",
    "ReadJobInitResult", "FileBlockFromCM", "FileReadDone", "FileReadError", "FileDigestFromCM",
    "AllFilesResult", "CheckHwcodec", "VideoConnCount", "WaylandScreencastRestoreToken",
    "HwCodecConfig", "TrustedDeviceManagement", "TrustedDeviceResponse", "SecurityConfigError",
    "InstallOption", "ControllingSessionCount", "SocksWs", "HasNoActiveConns", "Whiteboard",
    "ControlPermissionsRemoteModify"};

// Each alternative's own index matches its position in the variant.
template <size_t... I>
constexpr bool kind_indexes_match(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, Data>::kIndex == I) && ...);
}
static_assert(kind_indexes_match(std::make_index_sequence<kDataKindCount>{}));

// The kinds whose content is optional: a missing "c" reads as absent.
inline constexpr std::array<size_t, 14> kOptionalContentKinds = {3,  8,  9,  11, 12, 13, 15,
                                                                 18, 49, 51, 55, 57, 58, 60};

std::string_view data_kind_name(const Data& d);

}  // namespace libkestrine::ipc
