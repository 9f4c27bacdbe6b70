#pragma once
// What the transport reads of the configuration store, behind a seam: the effective proxy
// settings (`get_socks`) and single options (`get_option`). Until the service wires the store in
// with set_transport_settings(), the defaults read nothing: no proxy, every option empty.
// Tests set their own providers; a reset hook puts the defaults back.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qvb_common::tcp {

// The user's proxy settings as the configuration store keeps them.
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;
  bool operator==(const Socks5Server&) const = default;
};

struct TransportSettings {
  std::function<std::optional<Socks5Server>()> get_socks;      // empty: no proxy
  std::function<std::string(std::string_view key)> get_option;  // empty: "" for every key
};

// Replaces the providers process-wide; callable from any thread.
void set_transport_settings(TransportSettings settings);

// Read at the moment of each call; nothing of them is kept.
std::optional<Socks5Server> current_socks();
std::string current_option(std::string_view key);

}  // namespace qvb_common::tcp
