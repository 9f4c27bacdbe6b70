// Settings files are read from disk where anything may have been written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qvb_common/config/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = qvb_common::config::detail::parse_settings_table(text);
  if (table) {
    static constexpr std::string_view order[] = {"enc_id", "options"};
    (void)qvb_common::config::detail::serialize_settings_table(*table, order);
  }
  return 0;
}
