#pragma once
// What the transport reads of the configuration store, behind a seam: the effective proxy
// settings (`get_socks`) and single options (`get_option`). A provider left empty reads the
// configuration store itself; tests set their own providers, and a reset hook puts the store back.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/config/config2.h"

namespace qvb_common::tcp {

using config::Socks5Server;

struct TransportSettings {
  std::function<std::optional<Socks5Server>()> get_socks;      // empty: config::get_socks
  std::function<std::string(std::string_view key)> get_option;  // empty: config::get_option
};

// Replaces the providers process-wide; callable from any thread.
void set_transport_settings(TransportSettings settings);

// Read at the moment of each call; nothing of them is kept.
std::optional<Socks5Server> current_socks();
std::string current_option(std::string_view key);

}  // namespace qvb_common::tcp
