#pragma once
// Download of the two small files beside a release: its metadata and the metadata's signature.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "updater/update_error.h"

namespace libkestrine::updater {

// Neither the metadata file nor its signature may be larger; the download and the offline
// checker both take it from here.
inline constexpr std::size_t kSidecarMaxBytes = 1048576;
inline constexpr std::chrono::seconds kSidecarTimeout{30};

inline constexpr std::string_view kSidecarStatus = "Failed to download update metadata sidecar: ";

// "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes" for a body of more than
// kSidecarMaxBytes; success otherwise.
UpdateResult<void> check_sidecar_size(std::size_t size);

// GET over the strict HTTPS client, 30 seconds at most. A status outside 200..299 or a body over
// the size limit is an error; reading stops one byte past the limit.
UpdateResult<std::string> download_update_sidecar(std::string_view url);

}  // namespace libkestrine::updater
