// The version endpoint's reply with its release tag URL, and the metadata files from the release
// host, are all read before anything in them is trusted.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/release_url.h"
#include "updater/update_metadata.h"
#include "updater/version_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace up = libkestrine::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)up::parse_update_signature(text);
  if (auto url = up::parse_version_check_response(text)) (void)up::release_id_from_url(*url, "github.com");
  if (auto metadata = up::parse_update_metadata(text)) {
    for (const auto& artifact : metadata->artifacts)
      (void)up::check_update_artifact(artifact, "https://github.com/kestrine/kestrine/releases/download/v1.5.4/");
  }
  if (auto id = up::release_id_from_url(text, "github.com")) {
    // A release id never carries a character that would change a download address.
    if (id->empty() || id->find_first_of("/?#%\\ ") != std::string::npos) std::abort();
    (void)up::display_version_from_release_id(*id);
  }
  return 0;
}
