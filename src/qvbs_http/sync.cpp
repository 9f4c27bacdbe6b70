#include "qvbs_http/sync.h"

#include <sodium.h>

#include <chrono>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/api_request.h"
#include "qvb_common/config/config.h"
#include "qvb_common/config/local_prefs.h"
#include "qvb_common/log.h"
#include "qvb_common/password_security.h"
#include "qvb_common/secret_bytes.h"

namespace libkestrine::qvbs_http {
namespace {

using qvb_common::password_security::encode_base64;

std::string sha256_base64(std::string_view bytes) {
  std::uint8_t hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return encode_base64(std::span<const std::uint8_t>(hash, sizeof hash));
}

std::string unix_seconds_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::to_string(ms < 0 ? 0 : ms / 1000);
}

std::string sign(std::string_view message, const qvb_common::SecretBytes& secret_key) {
  std::uint8_t signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key.data());
  return encode_base64(std::span<const std::uint8_t>(signature, sizeof signature));
}

}  // namespace

GrantAnswer read_switch_grant_answer(std::string_view text, std::int64_t& server_time) {
  using Answer = GrantAnswer;
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Not only syntax: a number too large for a double ("1E400") is refused as out of range.
    QVB_ERROR(kSyncLogTarget, "{}{}", kGrantInvalidResponse, e.what());
    return Answer::Failed;
  }
  if (!answer.is_object()) {
    QVB_ERROR(kSyncLogTarget, "{}", kGrantMissingAccepted);
    return Answer::Failed;
  }
  auto accepted = answer.find("accepted");
  if (accepted == answer.end() || !accepted->is_boolean()) {
    QVB_ERROR(kSyncLogTarget, "{}", kGrantMissingAccepted);
    return Answer::Failed;
  }
  if (accepted->get<bool>()) return Answer::Accepted;
  auto time = answer.find("server_time");
  if (time != answer.end()) {
    if (time->is_number_integer() && !time->is_number_unsigned()) {
      server_time = time->get<std::int64_t>();
      return Answer::RetryWith;
    }
    if (time->is_number_unsigned() && time->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
      server_time = static_cast<std::int64_t>(time->get<std::uint64_t>());
      return Answer::RetryWith;
    }
  }
  QVB_ERROR(kSyncLogTarget, "{}", kGrantRejected);
  return Answer::Rejected;
}

std::string switch_code_digest(std::string_view switch_code) { return sha256_base64(switch_code); }

std::string switch_code_verifier(std::string_view switch_code) {
  std::string input = "switch-grant-verifier";
  input.push_back('\0');
  input += switch_code_digest(switch_code);
  return sha256_base64(input);
}

std::string switch_grant_signed_message(std::string_view id, std::string_view verifier, std::string_view timestamp) {
  std::string message = "switch-grant";
  for (std::string_view part : {id, verifier, timestamp}) {
    message.push_back('\0');
    message += part;
  }
  return message;
}

std::string switch_grant_body(std::string_view id, std::string_view signature, std::string_view verifier,
                              std::string_view timestamp) {
  // nlohmann's object keeps its members sorted by name, which is the order the server expects.
  nlohmann::json body = {{"id", id},
                         {"signature", signature},
                         {"switch_code_verifier", verifier},
                         {"timestamp", timestamp}};
  return body.dump();
}

net::awaitable<void> register_switch_grant(std::string switch_code) {
  const std::string base = common::api_server_url(common::frozen_option("api-server"),
                                                  common::frozen_option("custom-rendezvous-server"));
  // Grants are never registered with the public API server.
  if (base.empty() || qvb_common::config::is_public_server_host(base)) co_return;

  const std::string verifier = switch_code_verifier(switch_code);
  std::string timestamp = unix_seconds_now();

  const std::string id = qvb_common::config::get_id();
  // SecretBytes wipes the copy when the task ends.
  const qvb_common::SecretBytes secret_key = qvb_common::config::get_key_pair().secret_key;
  if (secret_key.size() != crypto_sign_SECRETKEYBYTES) {
    QVB_ERROR(kSyncLogTarget, "{}", kGrantNoDeviceKey);
    co_return;
  }
  const std::string url = base + std::string(kSwitchGrantPath);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    const std::string signature = sign(switch_grant_signed_message(id, verifier, timestamp), secret_key);
    auto answer_text = co_await common::post_request_with_fallback(
        url, switch_grant_body(id, signature, verifier, timestamp), std::string());
    if (!answer_text) {
      QVB_ERROR(kSyncLogTarget, "{}{}", kGrantFailed, answer_text.error().text);
      co_return;
    }
    std::int64_t server_time = 0;
    switch (read_switch_grant_answer(*answer_text, server_time)) {
      case GrantAnswer::Accepted:
      case GrantAnswer::Rejected:
      case GrantAnswer::Failed:
        co_return;
      case GrantAnswer::RetryWith:
        if (attempt == 2) {
          QVB_ERROR(kSyncLogTarget, "{}", kGrantRetryFailed);
          co_return;
        }
        QVB_WARN(kSyncLogTarget, "{}", kGrantTimestampRetry);
        timestamp = std::to_string(server_time);
        break;
    }
  }
}

}  // namespace libkestrine::qvbs_http
