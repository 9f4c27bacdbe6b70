#pragma once
// The signed custom-client configuration that a build can ship as Contents/Resources/custom.txt
// of its application bundle: base64 of an Ed25519 signed message (signature, then the JSON
// object) that renames the application and presets or fixes options. The service reads it once,
// before it acts on its arguments, starts its logger or reads any option; a file that fails any
// check changes nothing and the service runs as the stock product.
#include <filesystem>
#include <string_view>

namespace libkestrine::common {

inline constexpr std::string_view kCustomClientLogTarget = "libkestrine::common";

inline constexpr std::string_view kCustomClientReadFailed = "Failed to read custom client config";
inline constexpr std::string_view kCustomClientDecodeFailed = "Failed to decode custom client config";
inline constexpr std::string_view kCustomClientBadKey = "Failed to parse public key of custom client";
inline constexpr std::string_view kCustomClientOpenFailed = "Failed to dec custom client config";
inline constexpr std::string_view kCustomClientParseFailed = "Failed to parse custom client config";
inline constexpr std::string_view kCustomClientBadAppName =
    "Refusing the application name of the custom client config: ";
inline constexpr std::string_view kCustomClientClearPresetPassword =
    "Custom client config ships the preset password in clear; ship its salted SHA-256 with a "
    "\"salt\" instead";

// The built-in public key (44 characters of standard base64) that signs custom.txt; a build
// setting.
std::string_view custom_client_verify_key();

enum class CustomClientOutcome {
  Applied,
  NotFound,        // no executable path, no parent folder or no file: nothing logged
  ReadFailed,
  DecodeFailed,
  BadVerifyKey,
  OpenFailed,      // too short, or the signature does not verify
  ParseFailed,
  BadAppName,
  NotApplied,      // the store refused it (a configuration was applied already)
};

// <folder of the executable>/../Resources/custom.txt, joined as written.
std::filesystem::path custom_client_config_path(const std::filesystem::path& executable);

// Reads the file beside the running executable with the built-in key.
CustomClientOutcome load_custom_client_config();
// The same for a given executable path and verify key.
CustomClientOutcome load_custom_client_config(const std::filesystem::path& executable,
                                              std::string_view verify_key);

// Takes the trimmed file content: decodes, opens with the verify key, parses and, when every
// check passed, hands the configuration to the store. Each failure is logged (without its cause)
// and leaves the application name and every option map as they were.
CustomClientOutcome apply_custom_client_config(std::string_view text,
                                               std::string_view verify_key = custom_client_verify_key());

// Whether the applied configuration presets the permanent password in clear (no salt beside it).
bool custom_client_ships_clear_preset_password();
// Warns when it does. Applying warns already, but the service applies the configuration before
// its logger runs, so it warns again once the logger has started.
void warn_if_clear_preset_password();

}  // namespace libkestrine::common
