#pragma once
// The configuration records that SyncConfig, Socks and SocksWs carry. They belong to the
// configuration store (qvb_common/config/config.h); until that header exists, stand-ins with the
// same members in the same order keep the catalogue and its writer whole. When the header lands
// these become aliases and the stand-ins go away.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#if __has_include("qvb_common/config/config.h")
#include "qvb_common/config/config.h"
#define KESTRINE_IPC_CONFIG_FROM_STORE 1
namespace libkestrine::ipc {
using qvb_common::config::Config;
using qvb_common::config::Config2;
using qvb_common::config::Socks5Server;
}  // namespace libkestrine::ipc
#else
namespace libkestrine::ipc {

struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;
  bool operator==(const Socks5Server&) const = default;
};

struct Config {
  std::string id;
  std::string enc_id;
  std::string password;
  std::string salt;
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> key_pair;  // secret key, public key
  bool key_confirmed = false;
  std::unordered_map<std::string, bool> keys_confirmed;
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
#endif

namespace libkestrine::ipc {

// The content of a configuration push.
struct ConfigPair {
  Config config;
  Config2 config2;
};

}  // namespace libkestrine::ipc
