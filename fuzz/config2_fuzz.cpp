// The settings record is read from a file any process of the user may have written: whatever
// reads as a record must write back as text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "qvb_common/config/config2.h"
#include "qvb_common/config/settings_file.h"

namespace {

// NaN never equals itself, so a record holding one cannot compare equal after the round trip.
bool holds_nan(const qvb_common::config::TomlValue& value) {
  using qvb_common::config::TomlValue;
  if (const auto* number = std::get_if<double>(&value.value())) return *number != *number;
  if (const auto* items = std::get_if<TomlValue::Array>(&value.value()))
    for (const auto& item : *items)
      if (holds_nan(item)) return true;
  if (const auto* entries = std::get_if<TomlValue::Table>(&value.value()))
    for (const auto& [key, item] : *entries)
      if (holds_nan(item)) return true;
  return false;
}

// The TOML reader limits how deeply values nest, and the writer nests what dotted keys built
// flat; such values are outside what the round trip can promise.
std::size_t depth(const qvb_common::config::TomlValue& value) {
  using qvb_common::config::TomlValue;
  std::size_t deepest = 0;
  if (const auto* items = std::get_if<TomlValue::Array>(&value.value()))
    for (const auto& item : *items) deepest = std::max(deepest, depth(item));
  if (const auto* entries = std::get_if<TomlValue::Table>(&value.value()))
    for (const auto& [key, item] : *entries) deepest = std::max(deepest, depth(item));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvb_common::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = parse_settings_text<Config2>(text);
  if (!record) return 0;
  if (record->trusted_devices_v2 && depth(*record->trusted_devices_v2) > 64) return 0;
  auto written = detail::serialize_settings_table(record->to_toml(), Config2::field_order());
  if (!written) return 0;  // text that is not UTF-8 inside a value cannot be written
  auto again = parse_settings_text<Config2>(*written);
  if (!again) std::abort();
  if (record->trusted_devices_v2 && holds_nan(*record->trusted_devices_v2)) return 0;
  if (!(*again == *record)) std::abort();
  return 0;
}
