// kestrine-verify-update: checks a release's metadata and signature files the way the service
// does before it downloads an update, and prints the verified update or the exact error.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/password_security.h"
#include "updater/release_url.h"
#include "updater/sidecar.h"
#include "updater/update_metadata.h"

namespace {

namespace up = libkestrine::updater;

constexpr std::string_view kUsage =
    "usage: kestrine-verify-update [--release-host HOST] [--trusted-key KEY_ID=BASE64]...\n"
    "                              <tag-url> <metadata-file> <signature-file>\n"
    "Without --trusted-key the key built into the service is trusted.\n";

int usage(std::string_view problem) {
  std::cerr << problem << "\n" << kUsage;
  return 2;
}

// Like the service's download, reads one byte past the size limit at most, so an oversized file
// is refused by the same rule and never read whole.
std::optional<std::string> read_sidecar_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(up::kSidecarMaxBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<up::UpdateTrustedKey> parse_key(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  auto bytes = qvb_common::password_security::decode_base64(text.substr(equals + 1));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  up::UpdateTrustedKey key{std::string(text.substr(0, equals)), std::string(up::kUpdateAlgorithm), {}};
  std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host(up::release_host());
  std::vector<up::UpdateTrustedKey> keys;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--release-host" || arg == "--trusted-key") {
      if (i + 1 == argc) return usage(std::string(arg) + " needs a value");
      const std::string_view value = argv[++i];
      if (arg == "--release-host") {
        host = value;
      } else if (auto key = parse_key(value)) {
        keys.push_back(std::move(*key));
      } else {
        return usage("--trusted-key takes KEY_ID=<base64 of a 32-byte Ed25519 public key>");
      }
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 3) return usage("expected <tag-url> <metadata-file> <signature-file>");
  if (keys.empty()) keys = up::builtin_trusted_keys();

  auto fail = [](const up::UpdateError& error) {
    std::cerr << error.display() << "\n";
    return 1;
  };
  auto release_id = up::release_id_from_url(positional[0], host);
  if (!release_id) return fail(release_id.error());
  auto version = up::display_version_from_release_id(*release_id);
  if (!version) return fail(version.error());

  std::string files[2];
  for (int k = 0; k < 2; ++k) {
    auto bytes = read_sidecar_file(positional[1 + k]);
    if (!bytes) {
      std::cerr << "cannot read " << positional[1 + k] << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    if (auto size = up::check_sidecar_size(bytes->size()); !size) return fail(size.error());
    files[k] = std::move(*bytes);
  }

  up::UpdateExpectations expected;
  expected.version = *version;
  expected.release_id = *release_id;
  expected.selector = {"macos", "x86_64", "dmg"};
  expected.package_id = std::string(up::kUpdateApp);
  expected.trusted_keys = std::move(keys);
  expected.release_download_prefix = up::release_download_prefix(*release_id, host);
  auto verified = up::verify_update_metadata(files[0], files[1], expected);
  if (!verified) return fail(verified.error());
  std::cout << "version: " << verified->version << "\n"
            << "url: " << verified->url << "\n"
            << "file_name: " << verified->file_name << "\n"
            << "size: " << verified->size << "\n"
            << "sha256: " << verified->sha256 << "\n";
  return 0;
}
