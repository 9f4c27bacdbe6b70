#include "qvb_common/config/custom_client_config.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::config {
namespace {

std::atomic<bool> already_applied{false};

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_applied{[] { already_applied = false; }};
#endif

}  // namespace

bool apply_custom_client_config(const nlohmann::json& config) {
  // The maps are read without further checks once start-up is over, so they are filled once.
  if (already_applied.exchange(true)) {
    QVB_WARN(kLogTarget, "Custom client configuration already applied; ignoring another one");
    return false;
  }
  if (!config.is_object()) return false;
  if (auto it = config.find("app-name"); it != config.end() && it->is_string())
    set_app_name(it->get<std::string>());
  route_custom_client_settings(config);
  return true;
}

}  // namespace qvb_common::config
