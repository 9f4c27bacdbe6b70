#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commands.h"
#include "settings.h"

namespace launcher {

namespace mobile {

// The configuration code's text: "config=" + the reversed URL-safe base64 of
// {"api":API_BASE,"host":SERVER_HOST,"key":SERVER_KEY,"relay":SERVER_HOST}.
std::string config_payload(const LauncherSettings& settings);
// "kestrine://connect/<id>?password=<password>"; the id must already be checked.
std::string connect_payload(std::string_view id, std::string_view password);

// The payload as a QR code (level M, smallest version, the encoder's segments and mask) drawn as an SVG
// document, one square per dark module inside a 4-module quiet zone, at least 220 pixels wide. The error
// is the encoder's text when the payload does not fit.
tl::expected<std::string, std::string> svg_of(std::string_view payload);

}  // namespace mobile

// An empty id gives the configuration code, any other the connect code of that computer.
CommandResult mobile_qr(const CommandContext& context, const std::string& id);

}  // namespace launcher
