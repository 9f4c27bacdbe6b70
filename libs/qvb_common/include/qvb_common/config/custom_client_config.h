#pragma once
// Applies the custom-client configuration that the product ships: its application name and the
// option values it supplies. Called once at start, before any settings file is touched or any
// option is read; the decoding and checking of the shipped file happen before this.
#include <nlohmann/json_fwd.hpp>

namespace qvb_common::config {

// Takes the decoded configuration as a JSON object. A text under "app-name" becomes the
// application name (unless it is refused, see set_app_name); "default-settings",
// "override-settings" and the other top-level texts go into the option maps. Only the first
// call in a process does anything; a value that is not an object changes nothing. Returns
// whether the configuration was applied.
bool apply_custom_client_config(const nlohmann::json& config);

}  // namespace qvb_common::config
