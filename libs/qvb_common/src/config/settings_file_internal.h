#pragma once
// Pieces of the settings-file machinery that tests look at directly.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qvb_common/text/utf8.h"

namespace qvb_common::config::detail {

using text::is_valid_utf8;

// A small number that tells the threads of this process apart, 1 for the first one asking.
std::uint64_t current_thread_number();

// The temporary name a store writes before renaming over the target:
// "<stem>.<pid>_ThreadId(<n>)_<nanoseconds>", the attempt number standing in for the clock
// when it reads before the epoch.
std::filesystem::path temporary_settings_path(const std::filesystem::path& target,
                                              std::uint64_t attempt);

struct TemporaryOwner {
  pid_t pid;
  std::int64_t stamp;  // the clock part of the name
};
// Who named `name` when it is a temporary name of a target whose stem is `stem`.
std::optional<TemporaryOwner> temporary_owner(std::string_view name, std::string_view stem);

}  // namespace qvb_common::config::detail
