// Version texts arrive from the update server.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qvb_common/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qvb_common::get_version_number(text);
  // Split the input into two versions at the first newline and check the order is strict.
  auto newline = text.find('\n');
  auto a = text.substr(0, newline);
  auto b = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  if (qvb_common::is_newer_version(a, b) && qvb_common::is_newer_version(b, a)) std::abort();
  if (qvb_common::is_newer_version(a, a)) std::abort();
  return 0;
}
