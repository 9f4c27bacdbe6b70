#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commands.h"

namespace launcher {

// The settings text with every credential's value (access_token, password, salt, key_pair, unlock_pin,
// proxy-password, at any level, inline tables included) and the user information of every URL (and of a
// proxy address without a scheme) replaced by "<token>". Everything else keeps its bytes. Lenient: a
// damaged file is hidden as well as it can be read, erring on hiding too much.
std::string hide_credentials(std::string_view text);

// Logs one line: the label, the path and the file's text with its credentials hidden, masked and cut to
// 1800 characters; or why it could not be read.
void dump_file(const CommandContext& context, std::string_view label, const std::filesystem::path& path);

// Writes the diagnostic dump into the log; fails only when the HTTP client cannot be built.
CommandResult diagnose(const CommandContext& context);

}  // namespace launcher
