#pragma once
// Readers of the configuration records that SyncConfig, Socks and SocksWs carry, from the text
// and from a buffered value. Every member but `socks` and `trusted_devices_v2` is tolerant: a
// value it cannot read gives the member's default (and is listed in ConfigFallbacks); the two
// strict members fail the whole content.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "ipc/config_records.h"
#include "qvb_common/json/buffered_value.h"
#include "qvb_common/json/json_reader.h"

namespace libkestrine::ipc {

using qvb_common::json::BufferedValue;
using qvb_common::json::JsonResult;
using qvb_common::json::JsonTextReader;

using Bytes = qvb_common::json::Bytes;
using SocksWsContent = std::pair<std::optional<Socks5Server>, std::string>;

// From the text, the reader standing before the content.
JsonResult<std::optional<ConfigPair>> read_json_sync_config(JsonTextReader& r);
// null: absent. `fallbacks` (may be null) collects the names of members that fell back.
JsonResult<std::optional<Socks5Server>> read_json_socks5_server(
    JsonTextReader& r, std::vector<std::string>* fallbacks = nullptr);
JsonResult<std::optional<SocksWsContent>> read_json_socks_ws(JsonTextReader& r);
JsonResult<std::shared_ptr<const toml::node>> read_json_opt_toml_value(JsonTextReader& r);
JsonResult<std::unique_ptr<toml::node>> read_json_toml_value(JsonTextReader& r);

// From a buffered value; errors carry no position.
JsonResult<std::optional<ConfigPair>> read_buffered_sync_config(BufferedValue v);
JsonResult<ConfigPair> read_buffered_config_pair(BufferedValue v);
JsonResult<std::optional<Socks5Server>> read_buffered_socks(BufferedValue v);
JsonResult<Socks5Server> read_buffered_socks5_server(BufferedValue v,
                                                     std::vector<std::string>* fallbacks = nullptr);
JsonResult<std::optional<SocksWsContent>> read_buffered_socks_ws(BufferedValue v);
JsonResult<std::unique_ptr<toml::node>> read_buffered_toml_value(BufferedValue v);
JsonResult<std::pair<Bytes, Bytes>> read_buffered_key_pair(BufferedValue v);
JsonResult<std::unordered_map<std::string, bool>> read_buffered_bool_map(BufferedValue v);
JsonResult<std::unordered_map<std::string, std::string>> read_buffered_string_map(BufferedValue v);

// Member positions in declaration order; the member count for any other name.
size_t config_field_index(std::string_view name);
size_t config2_field_index(std::string_view name);

}  // namespace libkestrine::ipc
