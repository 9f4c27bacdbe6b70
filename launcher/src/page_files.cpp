#include "page_files.h"

#include <brotli/decode.h>

namespace launcher {

std::string content_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<PageFile> serve_page_file(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& file : embedded_page_files()) {
    if (path != file.path) continue;
    PageFile page;
    page.bytes.resize(file.size);
    std::size_t size = file.size;
    const auto rc = BrotliDecoderDecompress(file.compressed_size, file.data, &size,
                                            reinterpret_cast<std::uint8_t*>(page.bytes.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return std::nullopt;
    page.content_type = content_type_for(path);
    return page;
  }
  return std::nullopt;
}

}  // namespace launcher
