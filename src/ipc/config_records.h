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
#include "qvb_common/config/config2.h"

namespace libkestrine::ipc {

using qvb_common::config::Config;

using qvb_common::config::Config2;
using qvb_common::config::Socks5Server;
using qvb_common::config::TomlValue;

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
  ConfigFallbacks fallbacks{};  // filled by the readers; never written
};

}  // namespace libkestrine::ipc
