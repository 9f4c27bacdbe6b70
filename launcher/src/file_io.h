#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace launcher {

// The whole content of a regular file; nothing when it is missing, not a regular file or unreadable.
std::optional<std::string> read_file(const std::filesystem::path& file);

// The whole content of a file; nothing when it or a folder on the way does not exist; the system's text
// when it exists but cannot be read.
tl::expected<std::optional<std::string>, std::string> read_file_if_present(const std::filesystem::path& file);

// The whole content of a file that must exist; the error is the system's text (missing, a folder, no
// permission, ...).
tl::expected<std::string, std::string> read_existing_file(const std::filesystem::path& file);

// Replaces `target` with `content` so that readers see either the old or the new file, never a torn one:
// the bytes go to a fresh temporary file in the same folder (created with `mode`, so a secret is never
// readable by others even for a moment), are flushed, and the temporary file is renamed over the target.
// The folder must exist. On failure the target is untouched and the temporary file removed.
tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                      unsigned mode = 0600);

// Removes every entry of `folder` whose name begins with one of `prefixes` (and is longer than it);
// failures are ignored.
void remove_entries_with_prefix(const std::filesystem::path& folder, std::initializer_list<std::string_view> prefixes);

// Creates `folder` and its missing parents, each new one with mode 0700 whatever the umask: folders made
// for the product or the launcher are never writable (or listable) by other users. Existing folders are
// left as they are. The error is the system's text.
tl::expected<void, std::string> create_private_directories(const std::filesystem::path& folder);

}  // namespace launcher
