#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// One front-end file as the build stored it: brotli-compressed bytes under its path ("/index.html").
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

// The table generated at build time from launcher/front/.
const std::vector<EmbeddedFile>& embedded_page_files();

struct PageFile {
  std::string bytes;
  std::string content_type;
};

// Serves a request path of the launcher's own origin: "" and "/" mean "/index.html"; a query or fragment is
// ignored. Decompresses into a fresh buffer per request. Nothing for a path outside the table.
std::optional<PageFile> serve_page_file(std::string_view path);

std::string content_type_for(std::string_view path);

}  // namespace launcher
