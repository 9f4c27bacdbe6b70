#pragma once
// Download of the update's disk image into the update thread's private folder, and the checks
// and clean-up of the files it leaves there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "qvb_common/result.h"
#include "updater/update_error.h"

namespace libkestrine::updater {

inline constexpr std::string_view kDownloadLogTarget = "libkestrine::updater::download";

inline constexpr std::string_view kSha256Malformed = "Expected update file SHA256 is malformed for ";
inline constexpr std::string_view kSha256Mismatch = "SHA256 mismatch for ";
inline constexpr std::string_view kRemoveFailed = "Failed to remove update file ";

// Checks the open file against the expected SHA-256 (64 hexadecimal digits in either case;
// white space at its ends ignored). The path only names the file in messages. The expected text
// is checked before the file is touched; after a match or a mismatch the file is at offset 0.
// Errors: the malformed or mismatch text, or the operating system's text of a failed seek or read.
qvb_common::Result<void> verify_update_file_sha256(int fd, const std::filesystem::path& path,
                                                   std::string_view expected);

// Removes the file; an absent path is fine, any other failure is logged as a warning only.
void remove_update_file(const std::filesystem::path& path);

inline constexpr std::string_view kArtifactStatus = "Failed to download the new version file: ";
inline constexpr std::string_view kNoParent = "Update file has no parent directory: ";
inline constexpr std::string_view kNoFileName = "Update file has no file name: ";
inline constexpr std::string_view kTemporaryNamesTaken = "Failed to create temporary update file";
inline constexpr std::string_view kArtifactSizeMismatch = "Update artifact size mismatch for ";
inline constexpr std::string_view kCacheNotRegular = "Refusing to use update cache path that is not a regular file: ";
inline constexpr std::string_view kCacheRemoveRefused = "Refusing to remove update cache path that is not a file: ";
inline constexpr std::string_view kCachedDigestInvalid = "Removing cached update file with invalid SHA256: ";
inline constexpr std::string_view kCachedSizeMismatch = "Removing cached update file with size mismatch for ";
inline constexpr std::string_view kCachedSymlink = "Removing cached update symlink: ";

inline constexpr int kTemporaryNameAttempts = 16;
// No byte for this long ends the transfer; a slow but moving download may take as long as it needs.
inline constexpr std::chrono::seconds kArtifactStallLimit{30};

struct ArtifactDownloadOptions {
  // Numbers for the temporary file names; hard to predict by default.
  std::function<std::uint64_t()> random_number;
  std::chrono::seconds stall_limit = kArtifactStallLimit;
};

// Puts the artifact at the URL at `image_path`: a file already there is reused when it has the
// expected size and SHA-256, and a symbolic link there is removed, never followed. New data goes
// to an exclusively created file beside the target, which replaces the target only after the
// size and the digest have been checked; on failure it is removed. Blocks the calling thread.
UpdateResult<void> download_update_artifact(std::string_view url, const std::filesystem::path& image_path,
                                            std::uint64_t expected_size, std::string_view expected_sha256,
                                            const ArtifactDownloadOptions& options = {});

// Removes a regular file or a symbolic link (the link itself) at the path; an absent path is
// fine; anything else is refused and left alone.
UpdateResult<void> remove_update_cache_file(const std::filesystem::path& path);

// Whether the text is one plain file name: not empty, none of "/", "\" and ":", not "." or "..".
bool is_single_file_name(std::string_view text);

}  // namespace libkestrine::updater
