#include "ipc/write_json.h"
#include "qvb_common/text/utf8.h"

#include <cmath>
#include <type_traits>

#include "qvb_common/json/toml_json.h"
#include "qvb_common/log.h"

namespace libkestrine::ipc {

namespace qj = qvb_common::json;
using qj::write_json_field_bool;
using qj::write_json_field_i32;
using qj::write_json_field_string;
using qj::write_json_field_u32;
using qj::write_json_field_u64;
using qj::write_json_member_key;
using qj::write_json_object_begin;
using qj::write_json_object_end;
using qj::write_json_string;

const std::array<std::string_view, 82> kKeyNames = {
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End", "Escape",
    "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "Home", "LeftArrow", "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow", "Shift",
    "Space", "Super", "Tab", "UpArrow", "Windows",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9",
    "Cancel", "Clear", "Pause", "Kana", "Hangul", "Junja", "Final", "Hanja", "Kanji", "Convert",
    "Select", "Print", "Execute", "Snapshot",
    "Insert", "Help", "Sleep", "Separator", "VolumeUp", "VolumeDown", "Mute", "Scroll", "NumLock",
    "RWin", "Apps", "Multiply", "Add", "Subtract", "Decimal", "Divide", "Equals", "NumpadEnter",
    "RightShift", "RightControl", "RightAlt", "Layout", "Raw"};

size_t key_index(const Key& key) {
  if (const auto* named = std::get_if<KeyName>(&key)) return static_cast<size_t>(*named);
  return std::holds_alternative<KeyLayout>(key) ? 80 : 81;
}

std::string_view data_kind_name(const Data& d) { return kDataKindNames[d.index()]; }

namespace {

constexpr std::string_view kLogTarget = "libkestrine::ipc";

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class T>
struct IsOutcome : std::false_type {};
template <class T>
struct IsOutcome<Outcome<T>> : std::true_type {};

// A variant alternative that carries content has the member c.
template <class V>
concept HasContent = requires(const V& v) { v.c; };


void write_record(std::string& out, const Login& v);
void write_record(std::string& out, const ChatMessage& v);
void write_record(std::string& out, const SwitchPermission& v);
void write_record(std::string& out, const ReadJobInitResult& v);
void write_record(std::string& out, const FileBlockFromCM& v);
void write_record(std::string& out, const FileReadDone& v);
void write_record(std::string& out, const FileReadError& v);
void write_record(std::string& out, const FileDigestFromCM& v);
void write_record(std::string& out, const AllFilesResult& v);
void write_record(std::string& out, const Resolution& v);
void write_record(std::string& out, const Cursor& v);
void write_record(std::string& out, const ConfigPair& v);
void write_record(std::string& out, const Socks5Server& v);
void write_record(std::string& out, const FileEntry& v);

// One value by the rule of its type.
template <class T>
void write_value(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    qj::write_json_bool(out, v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    qj::write_json_i64(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    qj::write_json_u64(out, v);
  } else if constexpr (std::is_same_v<T, float>) {
    qj::write_json_f32(out, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_json_string(out, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    qj::write_json_bytes(out, v);
  } else if constexpr (std::is_same_v<T, std::unordered_map<std::string, std::string>>) {
    qj::write_json_string_map(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      write_value(out, *v);
    } else {
      out.append("null");
    }
  } else if constexpr (IsPair<T>::value) {
    out.push_back('[');
    write_value(out, v.first);
    out.push_back(',');
    write_value(out, v.second);
    out.push_back(']');
  } else if constexpr (IsTuple<T>::value) {
    out.push_back('[');
    std::apply(
        [&](const auto&... e) {
          bool first = true;
          ((first ? void(first = false) : out.push_back(','), write_value(out, e)), ...);
        },
        v);
    out.push_back(']');
  } else if constexpr (IsOutcome<T>::value) {
    ObjectWriter w = write_json_object_begin(out);
    if (v) {
      write_json_member_key(w, "Ok");
      write_value(out, *v);
    } else {
      write_json_member_key(w, "Err");
      write_json_string(out, v.error());
    }
    write_json_object_end(w);
  } else if constexpr (std::is_same_v<T, Key>) {
    write_json_key(out, v);
  } else if constexpr (std::is_same_v<T, MouseButton>) {
    write_json_mouse_button(out, v);
  } else if constexpr (std::is_same_v<T, PrivacyModeState>) {
    write_json_privacy_mode_state(out, v);
  } else if constexpr (std::is_same_v<T, SwitchSidesUuidUse>) {
    write_json_string(out, kSwitchSidesUuidUseNames[static_cast<size_t>(v)]);
  } else if constexpr (std::is_same_v<T, DataKeyboard>) {
    write_json_data_keyboard(out, v);
  } else if constexpr (std::is_same_v<T, DataKeyboardResponse>) {
    write_json_data_keyboard_response(out, v);
  } else if constexpr (std::is_same_v<T, DataMouse>) {
    write_json_data_mouse(out, v);
  } else if constexpr (std::is_same_v<T, DataControl>) {
    write_json_data_control(out, v);
  } else if constexpr (std::is_same_v<T, DataPortableService>) {
    write_json_data_portable_service(out, v);
  } else if constexpr (std::is_same_v<T, CustomEvent>) {
    write_json_custom_event(out, v);
  } else if constexpr (std::is_same_v<T, TrustedDeviceCommand>) {
    write_json_trusted_device_command(out, v);
  } else if constexpr (std::is_same_v<T, TrustedDeviceReply>) {
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, trusted_device_reply::Done>) {
            write_json_string(out, "Done");
          } else {
            ObjectWriter w = write_json_object_begin(out);
            write_json_field_string(w, "Devices", alt.c);
            write_json_object_end(w);
          }
        },
        v);
  } else if constexpr (std::is_same_v<T, FS>) {
    write_json_fs(out, v);
  } else if constexpr (std::is_same_v<T, std::vector<FileEntry>>) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out.push_back(',');
      write_record(out, v[i]);
    }
    out.push_back(']');
  } else {
    write_record(out, v);
  }
}

// {"t":"<name>"} or {"t":"<name>","c":<content>}.
template <class Variant, size_t N>
void write_adjacent(std::string& out, const Variant& v, const std::array<std::string_view, N>& names) {
  static_assert(std::variant_size_v<Variant> == N);
  ObjectWriter w = write_json_object_begin(out);
  qj::write_json_tag(w, names[v.index()]);
  std::visit(
      [&](const auto& alt) {
        if constexpr (HasContent<std::decay_t<decltype(alt)>>) {
          write_json_member_key(w, "c");
          write_value(out, alt.c);
        }
      },
      v);
  write_json_object_end(w);
}

void write_result_member(ObjectWriter& w, const Outcome<Bytes>& result) {
  write_json_member_key(w, "result");
  write_value(w.out, result);
}

void write_record(std::string& out, const Login& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "id", v.id);
  write_json_field_bool(w, "is_file_transfer", v.is_file_transfer);
  write_json_field_bool(w, "is_view_camera", v.is_view_camera);
  write_json_field_bool(w, "is_terminal", v.is_terminal);
  write_json_field_string(w, "peer_id", v.peer_id);
  write_json_field_string(w, "name", v.name);
  write_json_field_string(w, "avatar", v.avatar);
  write_json_field_bool(w, "authorized", v.authorized);
  write_json_field_string(w, "port_forward", v.port_forward);
  write_json_field_bool(w, "keyboard", v.keyboard);
  write_json_field_bool(w, "clipboard", v.clipboard);
  write_json_field_bool(w, "audio", v.audio);
  write_json_field_bool(w, "file", v.file);
  write_json_field_bool(w, "file_transfer_enabled", v.file_transfer_enabled);
  write_json_field_bool(w, "restart", v.restart);
  write_json_field_bool(w, "recording", v.recording);
  write_json_field_bool(w, "block_input", v.block_input);
  write_json_field_bool(w, "privacy_mode", v.privacy_mode);
  write_json_field_bool(w, "from_switch", v.from_switch);
  write_json_object_end(w);
}

void write_record(std::string& out, const ChatMessage& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_string(w, "text", v.text);
  write_json_object_end(w);
}

void write_record(std::string& out, const SwitchPermission& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_string(w, "name", v.name);
  write_json_field_bool(w, "enabled", v.enabled);
  write_json_object_end(w);
}

void write_record(std::string& out, const ReadJobInitResult& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_bool(w, "include_hidden", v.include_hidden);
  write_json_field_i32(w, "conn_id", v.conn_id);
  write_result_member(w, v.result);
  write_json_object_end(w);
}

void write_record(std::string& out, const FileBlockFromCM& v) {
  // The block's bytes travel outside the JSON.
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_bool(w, "compressed", v.compressed);
  write_json_field_i32(w, "conn_id", v.conn_id);
  write_json_object_end(w);
}

void write_record(std::string& out, const FileReadDone& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_i32(w, "conn_id", v.conn_id);
  write_json_object_end(w);
}

void write_record(std::string& out, const FileReadError& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_string(w, "err", v.err);
  write_json_field_i32(w, "conn_id", v.conn_id);
  write_json_object_end(w);
}

void write_record(std::string& out, const FileDigestFromCM& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_u64(w, "last_modified", v.last_modified);
  write_json_field_u64(w, "file_size", v.file_size);
  write_json_field_bool(w, "is_resume", v.is_resume);
  write_json_field_i32(w, "conn_id", v.conn_id);
  write_json_object_end(w);
}

void write_record(std::string& out, const AllFilesResult& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "conn_id", v.conn_id);
  write_json_field_string(w, "path", v.path);
  write_result_member(w, v.result);
  write_json_object_end(w);
}

void write_record(std::string& out, const Resolution& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_i32(w, "minx", v.minx);
  write_json_field_i32(w, "maxx", v.maxx);
  write_json_field_i32(w, "miny", v.miny);
  write_json_field_i32(w, "maxy", v.maxy);
  write_json_object_end(w);
}

// The reader needs a number where null would stand for a non-finite coordinate.
void write_cursor_coordinate(ObjectWriter& w, std::string_view key, float v) {
  if (!std::isfinite(v)) {
    QVB_WARN(kLogTarget, "Wrote a non-finite cursor coordinate {} as 0", key);
    v = 0.0f;
  }
  qj::write_json_field_float(w, key, v);
}

void write_record(std::string& out, const Cursor& v) {
  ObjectWriter w = write_json_object_begin(out);
  qj::write_json_tag(w, "Cursor");
  write_cursor_coordinate(w, "x", v.x);
  write_cursor_coordinate(w, "y", v.y);
  write_json_field_u32(w, "argb", v.argb);
  write_json_field_i32(w, "btns", v.btns);
  write_json_field_string(w, "text", v.text);
  write_json_object_end(w);
}

void write_record(std::string& out, const ConfigPair& v) {
  out.push_back('[');
  write_json_config(out, v.config);
  out.push_back(',');
  write_json_config2(out, v.config2);
  out.push_back(']');
}

void write_record(std::string& out, const Socks5Server& v) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_string(w, "proxy", v.proxy);
  write_json_field_string(w, "username", v.username);
  write_json_field_string(w, "password", v.password);
  write_json_object_end(w);
}

void write_record(std::string& out, const FileEntry& v) {
  out.push_back('[');
  write_json_string(out, v.name);
  out.push_back(',');
  qj::write_json_u64(out, v.size);
  out.push_back(']');
}

// The members of a file-job command, in written order.
void write_fs_members(ObjectWriter& w, const fs::ReadEmptyDirs& v) {
  write_json_field_string(w, "dir", v.dir);
  write_json_field_bool(w, "include_hidden", v.include_hidden);
}
void write_fs_members(ObjectWriter& w, const fs::ReadDir& v) {
  write_json_field_string(w, "dir", v.dir);
  write_json_field_bool(w, "include_hidden", v.include_hidden);
}
void write_fs_members(ObjectWriter& w, const fs::RemoveDir& v) {
  write_json_field_string(w, "path", v.path);
  write_json_field_i32(w, "id", v.id);
  write_json_field_bool(w, "recursive", v.recursive);
}
void write_fs_members(ObjectWriter& w, const fs::RemoveFile& v) {
  write_json_field_string(w, "path", v.path);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
}
void write_fs_members(ObjectWriter& w, const fs::CreateDir& v) {
  write_json_field_string(w, "path", v.path);
  write_json_field_i32(w, "id", v.id);
}
void write_fs_members(ObjectWriter& w, const fs::NewWrite& v) {
  write_json_field_string(w, "path", v.path);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_member_key(w, "files");
  write_value(w.out, v.files);
  write_json_field_bool(w, "overwrite_detection", v.overwrite_detection);
  write_json_field_u64(w, "total_size", v.total_size);
  write_json_field_i32(w, "conn_id", v.conn_id);
}
void write_fs_members(ObjectWriter& w, const fs::CancelWrite& v) {
  write_json_field_i32(w, "id", v.id);
}
void write_fs_members(ObjectWriter& w, const fs::WriteBlock& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_member_key(w, "data");
  qj::write_json_bytes(w.out, v.data);
  write_json_field_bool(w, "compressed", v.compressed);
}
void write_fs_members(ObjectWriter& w, const fs::WriteDone& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
}
void write_fs_members(ObjectWriter& w, const fs::WriteError& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_string(w, "err", v.err);
}
void write_fs_members(ObjectWriter& w, const fs::WriteOffset& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_u32(w, "offset_blk", v.offset_blk);
}
void write_fs_members(ObjectWriter& w, const fs::CheckDigest& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_u64(w, "file_size", v.file_size);
  write_json_field_u64(w, "last_modified", v.last_modified);
  write_json_field_bool(w, "is_upload", v.is_upload);
  write_json_field_bool(w, "is_resume", v.is_resume);
}
void write_fs_members(ObjectWriter& w, const fs::Rename& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_string(w, "path", v.path);
  write_json_field_string(w, "new_name", v.new_name);
}
void write_fs_members(ObjectWriter& w, const fs::ReadFile& v) {
  write_json_field_string(w, "path", v.path);
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_bool(w, "include_hidden", v.include_hidden);
  write_json_field_i32(w, "conn_id", v.conn_id);
  write_json_field_bool(w, "overwrite_detection", v.overwrite_detection);
}
void write_fs_members(ObjectWriter& w, const fs::CancelRead& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "conn_id", v.conn_id);
}
void write_fs_members(ObjectWriter& w, const fs::SendConfirmForRead& v) {
  write_json_field_i32(w, "id", v.id);
  write_json_field_i32(w, "file_num", v.file_num);
  write_json_field_bool(w, "skip", v.skip);
  write_json_field_u32(w, "offset_blk", v.offset_blk);
  write_json_field_i32(w, "conn_id", v.conn_id);
}
void write_fs_members(ObjectWriter& w, const fs::ReadAllFiles& v) {
  write_json_field_string(w, "path", v.path);
  write_json_field_i32(w, "id", v.id);
  write_json_field_bool(w, "include_hidden", v.include_hidden);
  write_json_field_i32(w, "conn_id", v.conn_id);
}

}  // namespace

void write_json_login(ObjectWriter& w, const Login& login) {
  write_json_member_key(w, "c");
  write_record(w.out, login);
}

void write_json_fs(std::string& out, const FS& command) {
  ObjectWriter w = write_json_object_begin(out);
  qj::write_json_tag(w, kFsNames[command.index()]);
  write_json_member_key(w, "c");
  std::visit(
      [&](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, fs::SendConfirm>) {
          qj::write_json_bytes(out, v.c);
        } else {
          ObjectWriter members = write_json_object_begin(out);
          write_fs_members(members, v);
          write_json_object_end(members);
        }
      },
      command);
  write_json_object_end(w);
}

void write_json_key(std::string& out, const Key& key) {
  if (const auto* named = std::get_if<KeyName>(&key)) {
    write_json_string(out, kKeyNames[static_cast<size_t>(*named)]);
    return;
  }
  ObjectWriter w = write_json_object_begin(out);
  if (const auto* layout = std::get_if<KeyLayout>(&key)) {
    std::string ch;
    qvb_common::text::append_utf8(ch, layout->character);
    write_json_field_string(w, "Layout", ch);
  } else {
    qj::write_json_field_u64(w, "Raw", std::get<KeyRaw>(key).code);
  }
  write_json_object_end(w);
}

void write_json_mouse_button(std::string& out, MouseButton button) {
  write_json_string(out, kMouseButtonNames[static_cast<size_t>(button)]);
}

void write_json_data_keyboard(std::string& out, const DataKeyboard& v) {
  write_adjacent(out, v, kDataKeyboardNames);
}

void write_json_data_keyboard_response(std::string& out, const DataKeyboardResponse& v) {
  write_adjacent(out, v, kDataKeyboardResponseNames);
}

void write_json_data_mouse(std::string& out, const DataMouse& v) {
  write_adjacent(out, v, kDataMouseNames);
}

void write_json_data_control(std::string& out, const DataControl& v) {
  write_adjacent(out, v, kDataControlNames);
}

void write_json_data_portable_service(std::string& out, const DataPortableService& v) {
  write_adjacent(out, v, kDataPortableServiceNames);
}

void write_json_privacy_mode_state(std::string& out, PrivacyModeState state) {
  ObjectWriter w = write_json_object_begin(out);
  qj::write_json_tag(w, kPrivacyModeStateNames[static_cast<size_t>(state)]);
  write_json_object_end(w);
}

void write_json_custom_event(std::string& out, const CustomEvent& v) {
  write_adjacent(out, v, kCustomEventNames);
}

void write_json_trusted_device_command(std::string& out, const TrustedDeviceCommand& v) {
  std::visit(
      [&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (HasContent<A>) {
          qj::write_json_device_id_list(out, kTrustedDeviceCommandNames[v.index()], alt.c);
        } else {
          write_json_string(out, kTrustedDeviceCommandNames[v.index()]);
        }
      },
      v);
}

void write_json_trusted_device_response(std::string& out, const Outcome<TrustedDeviceReply>& v) {
  write_value(out, v);
}

void write_json_socks5_server(std::string& out, const std::optional<Socks5Server>& server) {
  write_value(out, server);
}

void write_json_config(std::string& out, const Config& c) {
  ObjectWriter w = write_json_object_begin(out);
  if (!c.id.empty()) write_json_field_string(w, "id", c.id);
  write_json_field_string(w, "enc_id", c.enc_id);
  write_json_field_string(w, "password", c.password);
  write_json_field_string(w, "salt", c.salt);
  write_json_member_key(w, "key_pair");
  qj::write_json_bytes_pair(out, c.key_pair.secret_key, c.key_pair.public_key);
  write_json_field_bool(w, "key_confirmed", c.key_confirmed);
  write_json_member_key(w, "keys_confirmed");
  ObjectWriter keys = write_json_object_begin(out);
  for (const auto& [k, confirmed] : c.keys_confirmed) write_json_field_bool(keys, k, confirmed);
  write_json_object_end(keys);
  write_json_object_end(w);
}

void write_json_config2(std::string& out, const Config2& c) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_string(w, "rendezvous_server", c.rendezvous_server);
  write_json_field_i32(w, "nat_type", c.nat_type);
  write_json_field_i32(w, "serial", c.serial);
  write_json_field_string(w, "unlock_pin", c.unlock_pin);
  if (!c.trusted_devices.empty()) write_json_field_string(w, "trusted_devices", c.trusted_devices);
  const double* grants_float =
      c.trusted_devices_v2 ? std::get_if<double>(&c.trusted_devices_v2->value()) : nullptr;
  if (grants_float && !std::isfinite(*grants_float)) {
    // Written as null it would read back as absent: left out, so what is written reads back.
    QVB_WARN(kLogTarget, "Left out trusted_devices_v2: JSON cannot carry it (a non-finite float)");
  } else if (c.trusted_devices_v2) {
    write_json_member_key(w, "trusted_devices_v2");
    // The JSON form is defined on TOML nodes; the record keeps its own copy of the value.
    toml::table holder;
    c.trusted_devices_v2->insert_into(holder, "v");
    qj::write_json_toml_value(out, *holder.get("v"));
  }
  write_json_member_key(w, "socks");
  write_json_socks5_server(out, c.socks);
  write_json_member_key(w, "options");
  qj::write_json_string_map(out, c.options);
  write_json_object_end(w);
}

void write_json_data(const Data& message, std::string& out) {
  ObjectWriter w = write_json_object_begin(out);
  qj::write_json_tag(w, kDataKindNames[message.index()]);
  std::visit(
      [&](const auto& k) {
        if constexpr (HasContent<std::decay_t<decltype(k)>>) {
          write_json_member_key(w, "c");
          write_value(out, k.c);
        }
      },
      message);
  write_json_object_end(w);
}

std::string data_to_json(const Data& message) {
  std::string out;
  out.reserve(128);
  write_json_data(message, out);
  return out;
}

}  // namespace libkestrine::ipc
