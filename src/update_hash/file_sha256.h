#pragma once
// Streaming SHA-256 of an open file, for checking downloaded update files against the digest
// their signed metadata gives.
#include <cstddef>
#include <string>
#include <system_error>

#include "qvb_common/result.h"

namespace libkestrine::update_hash {

inline constexpr std::size_t kReadBufferSize = 8192;

// The SHA-256 of the whole file as 64 lower-case hexadecimal digits. The file is read from
// offset 0 wherever it stood, through one buffer, and is left at offset 0; after an error its
// position is unspecified. Reads interrupted by a signal are repeated.
qvb_common::Result<std::string, std::error_code> sha256_hex_from_start(int fd);

}  // namespace libkestrine::update_hash
