#pragma once
// Checks and clean-up for the update files the service downloads.
#include <filesystem>
#include <string>
#include <string_view>

#include "qvb_common/result.h"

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

// Whether the text is one plain file name: not empty, none of "/", "\" and ":", not "." or "..".
bool is_single_file_name(std::string_view text);

}  // namespace libkestrine::updater
