#include "updater/download.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "common/unicode_trim.h"
#include "qvb_common/log.h"
#include "update_hash/file_sha256.h"

namespace libkestrine::updater {
namespace {

// Trimmed and lower-cased; nothing when it is not then 64 hexadecimal digits.
std::optional<std::string> normalise_sha256(std::string_view expected) {
  std::string text(common::trim_unicode_whitespace(expected));
  if (text.size() != 64) return std::nullopt;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return text;
}

}  // namespace

qvb_common::Result<void> verify_update_file_sha256(int fd, const std::filesystem::path& path,
                                                   std::string_view expected) {
  auto normalised = normalise_sha256(expected);
  if (!normalised) return qvb_common::fail(std::string(kSha256Malformed) + path.string());
  auto digest = update_hash::sha256_hex_from_start(fd);
  if (!digest) return qvb_common::fail(digest.error().message());
  if (*digest != *normalised)
    return qvb_common::fail(std::string(kSha256Mismatch) + path.string() + ": expected " +
                            *normalised + ", got " + *digest);
  return {};
}

void remove_update_file(const std::filesystem::path& path) {
  // unlink, not remove: a folder at the path is not an update file.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const std::error_code ec(errno, std::system_category());
  QVB_WARN(kDownloadLogTarget, "{}{}: {}", kRemoveFailed, path.string(), ec.message());
}

bool is_single_file_name(std::string_view text) {
  if (text.empty() || text.find_first_of("/\\:") != std::string_view::npos) return false;
  return text != "." && text != "..";
}

}  // namespace libkestrine::updater
