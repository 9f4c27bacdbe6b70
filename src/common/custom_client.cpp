#include "common/custom_client.h"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_name_rule.h"
#include "common/unicode_trim.h"
#include "qvb_common/config/custom_client_config.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/log.h"
#include "qvb_common/password_security.h"
#include "qvb_common/text/utf8.h"

#ifndef KESTRINE_CUSTOM_CLIENT_VERIFY_KEY
#error "KESTRINE_CUSTOM_CLIENT_VERIFY_KEY is set by the build"
#endif

namespace libkestrine::common {
namespace {

namespace fs = std::filesystem;

CustomClientOutcome failed(std::string_view text, CustomClientOutcome outcome) {
  QVB_ERROR(kCustomClientLogTarget, "{}", text);
  return outcome;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view custom_client_verify_key() { return KESTRINE_CUSTOM_CLIENT_VERIFY_KEY; }

fs::path custom_client_config_path(const fs::path& executable) {
  return executable.parent_path() / "../Resources" / "custom.txt";
}

CustomClientOutcome load_custom_client_config() {
  std::error_code ec;
  // The kernel's link to the running program.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return CustomClientOutcome::NotFound;
  return load_custom_client_config(executable, custom_client_verify_key());
}

CustomClientOutcome load_custom_client_config(const fs::path& executable,
                                              std::string_view verify_key) {
  if (executable.empty() || !executable.has_parent_path()) return CustomClientOutcome::NotFound;
  const fs::path path = custom_client_config_path(executable);
  std::error_code ec;
  if (!fs::exists(path, ec)) return CustomClientOutcome::NotFound;

  auto text = read_whole_file(path);
  if (!text || !qvb_common::text::is_valid_utf8(*text))
    return failed(kCustomClientReadFailed, CustomClientOutcome::ReadFailed);
  return apply_custom_client_config(trim_unicode_whitespace(*text), verify_key);
}

CustomClientOutcome apply_custom_client_config(std::string_view text, std::string_view verify_key) {
  namespace ps = qvb_common::password_security;
  auto signed_message = ps::decode_base64(text);
  if (!signed_message) return failed(kCustomClientDecodeFailed, CustomClientOutcome::DecodeFailed);

  auto key = ps::decode_base64(verify_key);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES)
    return failed(kCustomClientBadKey, CustomClientOutcome::BadVerifyKey);

  if (signed_message->size() < crypto_sign_BYTES)
    return failed(kCustomClientOpenFailed, CustomClientOutcome::OpenFailed);
  std::vector<unsigned char> message(signed_message->size() - crypto_sign_BYTES);
  unsigned long long message_length = 0;
  if (sodium_init() < 0 ||
      crypto_sign_open(message.data(), &message_length, signed_message->data(),
                       signed_message->size(), key->data()) != 0)
    return failed(kCustomClientOpenFailed, CustomClientOutcome::OpenFailed);

  // One object; a member named twice keeps its later value.
  auto config = nlohmann::json::parse(message.begin(), message.begin() + message_length, nullptr,
                                      /*allow_exceptions=*/false);
  if (!config.is_object()) return failed(kCustomClientParseFailed, CustomClientOutcome::ParseFailed);

  // The name becomes part of socket folders, launchd job files and the paths root runs.
  if (auto it = config.find("app-name"); it != config.end() && it->is_string()) {
    if (auto valid = validate_app_name(it->get_ref<const std::string&>()); !valid) {
      QVB_ERROR(kCustomClientLogTarget, "{}{}", kCustomClientBadAppName, valid.error());
      return CustomClientOutcome::BadAppName;
    }
  }
  if (!qvb_common::config::apply_custom_client_config(config)) return CustomClientOutcome::NotApplied;
  warn_if_clear_preset_password();
  return CustomClientOutcome::Applied;
}

bool custom_client_ships_clear_preset_password() {
  namespace cfg = qvb_common::config;
  const cfg::OptionMapReadLock hard(cfg::OptionMap::hard_settings);
  const std::string* password = hard.find(cfg::detail::OptionKey("password"));
  const std::string* salt = hard.find(cfg::detail::OptionKey("salt"));
  return password && !password->empty() && (!salt || salt->empty());
}

void warn_if_clear_preset_password() {
  // Accepted as before, since deployments rely on it, but anyone with the bundle can read it.
  if (custom_client_ships_clear_preset_password())
    QVB_WARN(kCustomClientLogTarget, "{}", kCustomClientClearPresetPassword);
}

}  // namespace libkestrine::common
