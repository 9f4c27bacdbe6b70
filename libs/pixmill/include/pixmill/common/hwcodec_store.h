#pragma once
// Keeps the hardware-codec configuration the checker reported: in memory for the life of the
// process, and in the settings folder's hardware-codec file (which nothing here reads back).
//
// Callable from any thread. The configuration and the checked flag have one mutex each and no
// call holds both; a store writes its file before it takes either.
#include <mutex>
#include <optional>
#include <string_view>

#include "pixmill/common/hwcodec_config.h"
#include "qvb_common/result.h"

namespace pixmill::common::hwcodec {

// The settings-file suffix of the hardware-codec file.
inline constexpr std::string_view kHwcodecFileSuffix = "_hwcodec";

class HwcodecStore {
 public:
  // Reads the text, writes the configuration to the file, keeps it and marks the check done.
  // A text that is not a configuration is logged and given back as the error; then the
  // configuration kept so far, its file and the checked flag all stay as they were.
  qvb_common::Result<void, qvb_common::json::JsonReadError> set(std::string_view text);
  // A copy of the kept configuration once the check is done; nothing before.
  std::optional<HwCodecConfig> get() const;
  bool checked() const;

#ifdef KESTRINE_TEST_HOOKS
  // Back to the state of a new process.
  void reset_for_test();
#endif

 private:
  mutable std::mutex config_mutex_;
  std::optional<HwCodecConfig> config_;
  mutable std::mutex checked_mutex_;
  bool checked_ = false;
};

// The process-wide store, created on first use.
HwcodecStore& process_hwcodec_store();

// The calls of the request handler, on the process-wide store.
qvb_common::Result<void, qvb_common::json::JsonReadError> set_hwcodec_config(std::string_view text);
std::optional<HwCodecConfig> get_hwcodec_config();
bool hwcodec_checked();

}  // namespace pixmill::common::hwcodec
