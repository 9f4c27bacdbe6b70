#include "updater/release_url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "qvb_common/url_host.h"
#include "qvb_common/version.h"

namespace libkestrine::updater {
namespace {

constexpr std::array<std::string_view, 4> kTagPathPrefix = {"kestrine", "kestrine", "releases", "tag"};

UpdateError url_error(std::string_view text, std::string_view url) {
  return UpdateError{std::string(text) + std::string(url), std::nullopt};
}

// Looks at the text as written, since the parser drops a port that is the scheme's default.
bool raw_authority_has_colon(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  return authority.find(':') != std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool is_usable_release_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of(" #/?\\%") == std::string_view::npos;
}

bool is_version_part(std::string_view part) {
  if (part.empty()) return false;
  unsigned long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

UpdateResult<std::string> release_id_from_url(std::string_view url, std::string_view host) {
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed) return qvb_common::fail(UpdateError{parsed.error(), std::nullopt});
  if (parsed->scheme != "https" || !parsed->host || *parsed->host != host)
    return qvb_common::fail(url_error(kNotReleaseHostUrl, url));
  if (raw_authority_has_colon(url) || parsed->port || !parsed->username.empty() ||
      !parsed->password.empty())
    return qvb_common::fail(url_error(kCredentialsOrPort, url));
  if (parsed->query || parsed->fragment) return qvb_common::fail(url_error(kQueryOrFragment, url));
  std::string_view path = parsed->path;
  if (path.empty() || path.front() != '/') return qvb_common::fail(url_error(kNoPath, url));

  const auto segments = split(path.substr(1), '/');
  const bool shape_ok = (segments.size() == 5 || (segments.size() == 6 && segments[5].empty())) &&
                        std::equal(kTagPathPrefix.begin(), kTagPathPrefix.end(), segments.begin());
  if (!shape_ok) return qvb_common::fail(url_error(kNotReleaseTagUrl, url));
  if (!is_usable_release_id(segments[4])) return qvb_common::fail(url_error(kNoReleaseId, url));
  return std::string(segments[4]);
}

UpdateResult<std::string> display_version_from_release_id(std::string_view release_id) {
  std::string_view version = release_id;
  if (version.starts_with('v')) version.remove_prefix(1);
  const auto dotted = split(version, '.');
  if (dotted.size() != 3 || !std::all_of(dotted.begin(), dotted.end(), is_version_part))
    return qvb_common::fail(url_error(kNotStableVersion, release_id));
  if (qvb_common::get_version_number(version) <= 0)
    return qvb_common::fail(url_error(kInvalidDisplayVersion, release_id));
  return std::string(version);
}

std::string release_download_prefix(std::string_view release_id, std::string_view host) {
  return "https://" + std::string(host) + "/kestrine/kestrine/releases/download/" +
         std::string(release_id) + "/";
}

std::string update_metadata_url(std::string_view download_prefix) {
  return std::string(download_prefix) + std::string(kUpdateMetadataFileName);
}

std::string update_signature_url(std::string_view metadata_url) {
  return std::string(metadata_url) + ".sig";
}

}  // namespace libkestrine::updater
