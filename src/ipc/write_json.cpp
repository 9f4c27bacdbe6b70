#include "ipc/write_json.h"
#include "qvb_common/text/utf8.h"

#include <cmath>
#include <type_traits>

#include "qvb_common/json/toml_json.h"
#include "ipc/record_fields.h"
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

using namespace detail;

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


template <DescribedRecord R>
void write_record(std::string& out, const R& v);
void write_record(std::string& out, const ConfigPair& v);
template <class T>
void write_element(ObjectWriter& elements, const T& v);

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
  } else if constexpr (std::is_same_v<T, std::unordered_map<std::string, std::string>> ||
                       std::is_same_v<T, std::map<std::string, std::string>>) {
    qj::write_json_string_map(out, v);
  } else if constexpr (std::is_same_v<T, std::map<std::string, bool>>) {
    ObjectWriter w = write_json_object_begin(out);
    for (const auto& [k, flag] : v) write_json_field_bool(w, k, flag);
    write_json_object_end(w);
  } else if constexpr (std::is_same_v<T, qvb_common::config::KeyPair>) {
    qj::write_json_bytes_pair(out, v.secret_key, v.public_key);
  } else if constexpr (std::is_same_v<T, std::optional<Socks5Server>>) {
    write_json_socks5_server(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      write_value(out, *v);
    } else {
      out.append("null");
    }
  } else if constexpr (std::is_same_v<T, std::pair<std::string, std::string>>) {
    qj::write_json_string_pair(out, v.first, v.second);
  } else if constexpr (IsPair<T>::value) {
    out.push_back('[');
    ObjectWriter elements{out, false};
    write_element(elements, v.first);
    write_element(elements, v.second);
    out.push_back(']');
  } else if constexpr (IsTuple<T>::value) {
    out.push_back('[');
    ObjectWriter elements{out, false};
    std::apply([&](const auto&... e) { (write_element(elements, e), ...); }, v);
    out.push_back(']');
  } else if constexpr (std::is_same_v<T, Outcome<TrustedDeviceReply>>) {
    write_json_trusted_device_response(out, v);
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
  } else if constexpr (std::is_same_v<T, FS>) {
    write_json_fs(out, v);
  } else if constexpr (std::is_same_v<T, std::vector<FileEntry>>) {
    out.push_back('[');
    ObjectWriter elements{out, false};
    for (const auto& entry : v) write_element(elements, entry);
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

// One element of an array: a comma before every element but the first.
template <class T>
void write_element(ObjectWriter& elements, const T& v) {
  if constexpr (std::is_same_v<T, int32_t>) {
    qj::write_json_element_i32(elements, v);
  } else {
    if (elements.has_member) elements.out.push_back(',');
    elements.has_member = true;
    write_value(elements.out, v);
  }
}

void write_member(ObjectWriter& w, std::string_view key, int32_t v) { write_json_field_i32(w, key, v); }

// Floats are cursor coordinates; the reader needs a number where null would stand for a
// non-finite one.
void write_member(ObjectWriter& w, std::string_view key, float v) {
  if (!std::isfinite(v)) {
    QVB_WARN(kLogTarget, "Wrote a non-finite cursor coordinate {} as 0", key);
    v = 0.0f;
  }
  qj::write_json_field_float(w, key, v);
}

void write_member(ObjectWriter& w, std::string_view key, const TomlValue& v) {
  const double* number = std::get_if<double>(&v.value());
  if (number && !std::isfinite(*number)) {
    // Written as null it would read back as absent: left out, so what is written reads back.
    QVB_WARN(kLogTarget, "Left out {}: JSON cannot carry it (a non-finite float)", key);
    return;
  }
  write_json_member_key(w, key);
  // The JSON form is defined on TOML nodes; the record keeps its own copy of the value.
  toml::table holder;
  v.insert_into(holder, "v");
  qj::write_json_toml_value(w.out, *holder.get("v"));
}

// One member: its key, then its value by the rule of its type.
template <class T>
void write_member(ObjectWriter& w, std::string_view key, const T& v) {
  write_json_member_key(w, key);
  write_value(w.out, v);
}

template <class T>
void write_member(ObjectWriter& w, std::string_view key, const std::optional<T>& v) {
  if (v) {
    write_member(w, key, *v);
  } else {
    write_json_member_key(w, key);
    w.out.append("null");
  }
}

template <class T>
bool is_empty(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <DescribedRecord R>
void write_record(std::string& out, const R& v) {
  if constexpr (requires { RecordFields<R>::array_form; }) {
    out.push_back('[');
    ObjectWriter elements{out, false};
    for_each_field<R>([&](const auto& f) { write_element(elements, v.*f.member); });
    out.push_back(']');
  } else {
    ObjectWriter w = write_json_object_begin(out);
    if constexpr (requires { RecordFields<R>::tag; }) qj::write_json_tag(w, RecordFields<R>::tag);
    for_each_field<R>([&](const auto& f) {
      const auto& member = v.*f.member;
      if (f.omit_when_empty && is_empty(member)) return;
      write_member(w, f.name, member);
    });
    write_json_object_end(w);
  }
}

void write_record(std::string& out, const ConfigPair& v) {
  out.push_back('[');
  write_record(out, v.config);
  out.push_back(',');
  write_record(out, v.config2);
  out.push_back(']');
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
          write_record(out, v);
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
  ObjectWriter w = write_json_object_begin(out);
  if (!v) {
    write_json_field_string(w, "Err", v.error());
  } else if (std::holds_alternative<trusted_device_reply::Done>(*v)) {
    write_json_field_string(w, "Ok", "Done");
  } else {
    write_json_member_key(w, "Ok");
    ObjectWriter devices = write_json_object_begin(out);
    write_json_field_string(devices, "Devices", std::get<trusted_device_reply::Devices>(*v).c);
    write_json_object_end(devices);
  }
  write_json_object_end(w);
}

void write_json_socks5_server(std::string& out, const std::optional<Socks5Server>& server) {
  if (server) {
    write_record(out, *server);
  } else {
    out.append("null");
  }
}

void write_json_data(const Data& message, std::string& out) {
  ObjectWriter w = write_json_object_begin(out);
  qj::write_json_tag(w, data_kind_name(message));
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kind::Login>) {
          write_json_login(w, k.c);
        } else if constexpr (HasContent<K>) {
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
