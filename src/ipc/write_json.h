#pragma once
// Writers of the message catalogue: one compact JSON object per message, "t" first, then "c"
// for every kind that carries content. Writing cannot fail.
#include <optional>
#include <string>

#include "ipc/data.h"
#include "qvb_common/json/json_writer.h"

namespace libkestrine::ipc {

using qvb_common::json::ObjectWriter;

// Appends the whole message.
void write_json_data(const Data& message, std::string& out);
// A fresh buffer (128 bytes reserved) holding the whole message.
std::string data_to_json(const Data& message);

// The contents that other modules or tests write on their own.
void write_json_login(ObjectWriter& w, const Login& login);  // the member "c"
void write_json_fs(std::string& out, const FS& command);
void write_json_key(std::string& out, const Key& key);
void write_json_mouse_button(std::string& out, MouseButton button);
void write_json_data_keyboard(std::string& out, const DataKeyboard& v);
void write_json_data_keyboard_response(std::string& out, const DataKeyboardResponse& v);
void write_json_data_mouse(std::string& out, const DataMouse& v);
void write_json_data_control(std::string& out, const DataControl& v);
void write_json_data_portable_service(std::string& out, const DataPortableService& v);
void write_json_privacy_mode_state(std::string& out, PrivacyModeState state);
void write_json_custom_event(std::string& out, const CustomEvent& v);
void write_json_trusted_device_command(std::string& out, const TrustedDeviceCommand& v);
void write_json_trusted_device_response(std::string& out, const Outcome<TrustedDeviceReply>& v);
void write_json_socks5_server(std::string& out, const std::optional<Socks5Server>& server);

}  // namespace libkestrine::ipc
