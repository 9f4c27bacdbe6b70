#pragma once
// The signed key exchange that secures a fresh TCP connection to the rendezvous server.
//
// The server opens: it signs, with its long-term Ed25519 key, the ephemeral box key it chose
// for this connection (and, when needed, the offered version). The service checks that
// signature against the server key it knows, seals a fresh 32-byte stream key to the
// ephemeral key, answers, and installs the key on the stream. A server that does not open a
// key exchange leaves the stream in the clear: the result is then `false`, not an error, and
// the caller decides whether a plain stream will do.
//
// Runs inside the caller's task and touches nothing but the stream it borrows. Secrets (the
// stream key, the ephemeral secret key) are wiped on every path out.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/rendezvous/message_stream.h"

namespace qvb_common::rendezvous {

inline constexpr std::string_view kInvalidServerKey =
    "Handshake failed: invalid public key from rendezvous server";
inline constexpr std::string_view kInvalidKeyExchange = "Handshake failed: invalid key exchange message";
inline constexpr std::string_view kSignatureMismatch = "Signature mismatch in key exchange";
inline constexpr std::string_view kWrongTheirPublicLength = "Wrong their public length in key exchange";
inline constexpr std::string_view kInvalidSignedParams = "Missing or invalid signed key exchange parameters";
inline constexpr std::string_view kSignedParamsMismatch =
    "Key exchange version or public key does not match its signature";

// Prefix of the content that the server's signed parameters carry.
inline constexpr std::string_view kSignedParamsLabel = "zqkx-params";

inline constexpr std::size_t kServerKeyBytes = 32;
inline constexpr std::size_t kBoxPublicKeyBytes = 32;
inline constexpr std::size_t kSealedStreamKeyBytes = 48;

// The server key the build carries, used while the option "key" is empty.
std::string_view builtin_rendezvous_server_key();

// The effective server key text: the option "key", or the built-in key when that is empty.
std::string get_rendezvous_server_key();
// The same choice for a given value of the option.
std::string server_key_or_builtin(std::string_view key_option);

// A 44-character standard base64 text of a 32-byte Ed25519 public key, canonical padding,
// nothing trimmed.
std::optional<std::array<std::uint8_t, kServerKeyBytes>> decode_server_key(std::string_view text);

struct SignedKeyParams {
  std::vector<std::uint8_t> public_key;  // field 1
  std::uint32_t version = 0;             // field 2

  friend bool operator==(const SignedKeyParams&, const SignedKeyParams&) = default;
};

// Checks the label and decodes the rest; nothing for an absent content, a missing label or an
// encoding that does not decode to its end.
std::optional<SignedKeyParams> open_signed_key_params(std::optional<std::span<const std::uint8_t>> content);

struct SealedStreamKey {
  std::array<std::uint8_t, kBoxPublicKeyBytes> public_key{};  // the service's ephemeral box key
  std::array<std::uint8_t, kSealedStreamKeyBytes> sealed_key{};
  stream::StreamKey stream_key{};

  SealedStreamKey() = default;
  // Moves wipe the stream key they leave behind.
  SealedStreamKey(SealedStreamKey&& other) noexcept;
  SealedStreamKey& operator=(SealedStreamKey&&) = delete;
  SealedStreamKey(const SealedStreamKey&) = delete;
  SealedStreamKey& operator=(const SealedStreamKey&) = delete;
  ~SealedStreamKey();
};

// A fresh box key pair and stream key; the stream key sealed (crypto_box_easy, zero nonce) to
// the server's ephemeral key. Nothing when the server key is unusable for a box.
std::optional<SealedStreamKey> seal_stream_key(std::span<const std::uint8_t, kBoxPublicKeyBytes> server_public_key);

// The wait for the server's offer; the reply's send is a step with its own 18 seconds.
struct HandshakeTimeouts {
  std::chrono::steady_clock::duration receive = std::chrono::seconds(18);
};

// `true`: the stream now encrypts. `false`: the server started no key exchange (the stream
// ended, the receive failed, or the first frame was not a KeyExchange, which is then consumed);
// the stream stays plain. An error: the key text, the exchange or a deadline failed; the
// stream has no key.
net::awaitable<IoResult<bool>> secure_tcp_handshake(MessageStream& stream, std::string_view server_key_text,
                                                    HandshakeTimeouts timeouts = {});

}  // namespace qvb_common::rendezvous
