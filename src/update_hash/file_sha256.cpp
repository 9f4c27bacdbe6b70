#include "update_hash/file_sha256.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace libkestrine::update_hash {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

}  // namespace

qvb_common::Result<std::string, std::error_code> sha256_hex_from_start(int fd) {
  if (!rewind(fd)) return qvb_common::fail(last_error());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, kReadBufferSize> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto read_error = last_error();
      if (!rewind(fd)) return qvb_common::fail(last_error());
      return qvb_common::fail(read_error);
    }
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  if (!rewind(fd)) return qvb_common::fail(last_error());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

}  // namespace libkestrine::update_hash
