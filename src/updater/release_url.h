#pragma once
// The addresses of a release: its tag page, which the version check reports, and the download
// folder that holds its files, the signed metadata among them.
#include <string>
#include <string_view>

#include "updater/update_error.h"
#include "updater/update_keys.h"

namespace libkestrine::updater {

inline constexpr std::string_view kNotReleaseHostUrl = "Update URL is not a GitHub HTTPS release URL: ";
inline constexpr std::string_view kCredentialsOrPort =
    "Update URL must not contain credentials or an explicit port: ";
inline constexpr std::string_view kQueryOrFragment = "Update URL must not contain query or fragment: ";
inline constexpr std::string_view kNoPath = "Update URL has no path: ";
inline constexpr std::string_view kNotReleaseTagUrl = "Update URL is not a Kestrine release tag URL: ";
inline constexpr std::string_view kNoReleaseId = "Update URL has no release id: ";
inline constexpr std::string_view kNotStableVersion = "Release id is not a stable display version: ";
inline constexpr std::string_view kInvalidDisplayVersion = "Release id has invalid display version: ";

inline constexpr std::string_view kUpdateMetadataFileName = "kestrine-update.json";

// The release id of a release tag URL, "https://<host>/kestrine/kestrine/releases/tag/<id>"
// with at most one "/" after it, taken unchanged from the parsed path.
UpdateResult<std::string> release_id_from_url(std::string_view url,
                                              std::string_view host = release_host());

// The release id without one leading "v"; it must be three decimal parts of at most 65535 with a
// version number above 0.
UpdateResult<std::string> display_version_from_release_id(std::string_view release_id);

// "https://<host>/kestrine/kestrine/releases/download/<id>/".
std::string release_download_prefix(std::string_view release_id,
                                     std::string_view host = release_host());
std::string update_metadata_url(std::string_view download_prefix);
std::string update_signature_url(std::string_view metadata_url);

}  // namespace libkestrine::updater
