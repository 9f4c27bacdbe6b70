#pragma once
// The configuration records that SyncConfig, Socks and SocksWs carry. They belong to the
// configuration store; the catalogue refers to them by these names.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "qvb_common/config/config.h"

namespace libkestrine::ipc {

using qvb_common::config::Config;

// Stand-ins for the store's servers-and-options record and its proxy record, which are not on
// main yet; same members, same order. Replace with aliases when they land.
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;
  bool operator==(const Socks5Server&) const = default;
};

struct Config2 {
  std::string rendezvous_server;
  int32_t nat_type = 0;
  int32_t serial = 0;
  std::string unlock_pin;
  std::string trusted_devices;
  // Whatever TOML value the settings file held; shared because TOML nodes are not copyable.
  std::shared_ptr<const toml::node> trusted_devices_v2;
  std::optional<Socks5Server> socks;
  std::unordered_map<std::string, std::string> options;
};

}  // namespace libkestrine::ipc

namespace libkestrine::ipc {

// Members of a pushed record that were present but unreadable and so took their defaults. The
// reading stays tolerant; the service looks here before it lets a push wipe the device id, the
// key pair or the options. Names are the members' own ("socks.proxy" for the proxy record).
struct ConfigFallbacks {
  std::vector<std::string> config;
  std::vector<std::string> config2;

  bool empty() const { return config.empty() && config2.empty(); }
  bool config_fell_back(std::string_view member) const;
  bool config2_fell_back(std::string_view member) const;
  bool operator==(const ConfigFallbacks&) const = default;
};

// The content of a configuration push.
struct ConfigPair {
  Config config;
  Config2 config2;
  ConfigFallbacks fallbacks;  // filled by the readers; never written
};

}  // namespace libkestrine::ipc
