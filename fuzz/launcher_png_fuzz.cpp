// An icon handed to the window is decoded as PNG. Only a whole file decodes, into exactly
// width x height RGBA pixels.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view png(reinterpret_cast<const char*>(data), size);
  const auto image = launcher::decode_png(png);
  if (!image) return 0;
  if (image->width <= 0 || image->height <= 0) __builtin_trap();
  if (image->rgba.size() != static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4)
    __builtin_trap();
  return 0;
}
