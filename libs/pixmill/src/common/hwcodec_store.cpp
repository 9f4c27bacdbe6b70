#include "pixmill/common/hwcodec_store.h"

#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"

namespace pixmill::common::hwcodec {

namespace {

namespace config = qvb_common::config;

void store_file(const HwCodecConfig& record) {
  const auto path = config::config_file_path(kHwcodecFileSuffix);
  auto stored = config::detail::store_settings_text(
      path, [&]() -> qvb_common::Result<std::string, config::SettingsFileError> {
        if (auto document = hwcodec_file_document(hwcodec_config_to_pretty_json(record)))
          return std::move(*document);
        return qvb_common::fail(config::SettingsFileError{config::SettingsFileErrorKind::Serialize, {}, {}});
      });
  if (!stored) config::detail::log_store_failure(kHwcodecFileSuffix, stored.error());
}

}  // namespace

qvb_common::Result<void, qvb_common::json::JsonReadError> HwcodecStore::set(std::string_view text) {
  auto record = read_hwcodec_config(text);
  if (!record) {
    // A broken report must not pass for a machine without hardware codecs, nor replace what an
    // earlier check found.
    QVB_ERROR(kLogTarget, "Rejected hwcodec config, keeping the current one: {}",
              record.error().display());
    return qvb_common::fail(std::move(record.error()));
  }
  QVB_INFO(kLogTarget, "set hwcodec config");
  QVB_DEBUG(kLogTarget, "{}", describe_hwcodec_config(*record));
  store_file(*record);
  {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(*record);
  }
  {
    std::lock_guard lock(checked_mutex_);
    checked_ = true;
  }
  return {};
}

std::optional<HwCodecConfig> HwcodecStore::get() const {
  if (!checked()) return std::nullopt;
  std::lock_guard lock(config_mutex_);
  return config_;
}

bool HwcodecStore::checked() const {
  std::lock_guard lock(checked_mutex_);
  return checked_;
}

#ifdef KESTRINE_TEST_HOOKS
void HwcodecStore::reset_for_test() {
  {
    std::lock_guard lock(config_mutex_);
    config_.reset();
  }
  std::lock_guard lock(checked_mutex_);
  checked_ = false;
}
#endif

HwcodecStore& process_hwcodec_store() {
  static HwcodecStore store;
  return store;
}

#ifdef KESTRINE_TEST_HOOKS
namespace {
const qvb_common::testing::ResetHook reset_hook{[] { process_hwcodec_store().reset_for_test(); }};
}  // namespace
#endif

qvb_common::Result<void, qvb_common::json::JsonReadError> set_hwcodec_config(std::string_view text) {
  return process_hwcodec_store().set(text);
}

std::optional<HwCodecConfig> get_hwcodec_config() { return process_hwcodec_store().get(); }

bool hwcodec_checked() { return process_hwcodec_store().checked(); }

}  // namespace pixmill::common::hwcodec
