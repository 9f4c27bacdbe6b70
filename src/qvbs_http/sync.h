#pragma once
// Registration of a switch-sides grant with a self-hosted API server: a labelled hash of the
// switch code (never the code itself), signed with the device key together with the device id
// and a timestamp. One task per request; the outcome is only logged.
#include <utility>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace libkestrine::qvbs_http {

namespace net = boost::asio;

inline constexpr std::string_view kSyncLogTarget = "libkestrine::qvbs_http::sync";
inline constexpr std::string_view kSwitchGrantPath = "/api/switch-grant";

inline constexpr std::string_view kGrantNoDeviceKey = "Failed to register switch grant: no device key";
inline constexpr std::string_view kGrantFailed = "Failed to register switch grant: ";
inline constexpr std::string_view kGrantInvalidResponse = "Failed to register switch grant: invalid response: ";
inline constexpr std::string_view kGrantMissingAccepted = "Failed to register switch grant: missing accepted response";
inline constexpr std::string_view kGrantTimestampRetry = "Switch grant timestamp rejected, retrying with server time";
inline constexpr std::string_view kGrantRetryFailed = "Failed to register switch grant after retrying with server time";
inline constexpr std::string_view kGrantRejected = "Failed to register switch grant: rejected by server";

// base64 of SHA-256 over the code's bytes.
std::string switch_code_digest(std::string_view switch_code);
// base64 of SHA-256 over "switch-grant-verifier", a zero byte and the code digest.
std::string switch_code_verifier(std::string_view switch_code);
// "switch-grant" \0 id \0 verifier \0 timestamp: the bytes the signature covers.
std::string switch_grant_signed_message(std::string_view id, std::string_view verifier, std::string_view timestamp);
// The compact JSON body, members sorted by name, every value a string.
std::string switch_grant_body(std::string_view id, std::string_view signature, std::string_view verifier,
                              std::string_view timestamp);

enum class GrantAnswer { Accepted, RetryWith, Rejected, Failed };
// Judges the server's reply and logs what ends the task; gives the server's time when a retry with
// it is asked for.
GrantAnswer read_switch_grant_answer(std::string_view text, std::int64_t& server_time);

// Started detached by the request handler.
net::awaitable<void> register_switch_grant(std::string switch_code);

}  // namespace libkestrine::qvbs_http
