#include "qvb_common/rendezvous/secure_tcp_handshake.h"

#include <cstring>

#include <sodium.h>

#include "qvb_common/config/options.h"
#include "qvb_common/password_security.h"

namespace qvb_common::rendezvous {

namespace {

#ifndef KESTRINE_RENDEZVOUS_SERVER_KEY
// The deployment's server key; builds for another deployment define KESTRINE_RENDEZVOUS_SERVER_KEY.
#define KESTRINE_RENDEZVOUS_SERVER_KEY "7+Q4KhKhOY55yf3vrW55zF2uUKHV1sYHj5FsGk8tpng="
#endif

constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;
static_assert(kSignatureBytes == 64);
static_assert(crypto_box_MACBYTES + stream::kStreamKeyBytes == kSealedStreamKeyBytes);

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

IoError handshake_error(std::string_view text) { return IoError{IoErrorKind::InvalidData, std::string(text), {}}; }

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Verifies a combined-mode signed message and returns the signed content.
std::optional<std::vector<std::uint8_t>> open_signed(std::span<const std::uint8_t> signed_message,
                                                     const std::array<std::uint8_t, kServerKeyBytes>& key) {
  if (signed_message.size() < kSignatureBytes) return std::nullopt;
  std::vector<std::uint8_t> content(signed_message.size() - kSignatureBytes);
  unsigned long long content_len = 0;
  if (crypto_sign_open(content.data(), &content_len, signed_message.data(), signed_message.size(), key.data()) != 0)
    return std::nullopt;
  content.resize(static_cast<std::size_t>(content_len));
  return content;
}

// Minimal wire reading for the signed parameters; nothing on any fault.
struct ParamsReader {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;

  std::optional<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos >= in.size()) return std::nullopt;
      const std::uint8_t b = in[pos++];
      if (i == 9 && b > 1) return std::nullopt;
      v |= std::uint64_t{b & 0x7Fu} << (7 * i);
      if (b < 0x80) return v;
    }
    return std::nullopt;
  }

  bool skip(std::uint64_t n) {
    if (n > in.size() - pos) return false;
    pos += static_cast<std::size_t>(n);
    return true;
  }
};

}  // namespace

std::string_view builtin_rendezvous_server_key() { return KESTRINE_RENDEZVOUS_SERVER_KEY; }

std::string server_key_or_builtin(std::string_view key_option) {
  return std::string(key_option.empty() ? builtin_rendezvous_server_key() : key_option);
}

std::string get_rendezvous_server_key() { return server_key_or_builtin(config::get_option("key")); }

std::optional<std::array<std::uint8_t, kServerKeyBytes>> decode_server_key(std::string_view text) {
  // The strict decoder: the alphabet only, the whole text, canonical padding.
  const auto bytes = password_security::decode_base64(text);
  if (!bytes || bytes->size() != kServerKeyBytes) return std::nullopt;
  std::array<std::uint8_t, kServerKeyBytes> key;
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

std::optional<SignedKeyParams> open_signed_key_params(std::optional<std::span<const std::uint8_t>> content) {
  if (!content) return std::nullopt;
  if (content->size() < kSignedParamsLabel.size() ||
      std::memcmp(content->data(), kSignedParamsLabel.data(), kSignedParamsLabel.size()) != 0)
    return std::nullopt;
  ParamsReader r{content->subspan(kSignedParamsLabel.size())};
  SignedKeyParams params;
  while (r.pos < r.in.size()) {
    auto tag = r.varint();
    if (!tag || *tag > 0xFFFFFFFFu) return std::nullopt;
    const std::uint64_t number = *tag >> 3;
    const auto wire = static_cast<WireType>(*tag & 7);
    if (number == 0 || (*tag & 7) > 5) return std::nullopt;
    if (number == 1 && wire == WireType::LengthDelimited) {
      auto len = r.varint();
      if (!len || *len > r.in.size() - r.pos) return std::nullopt;
      params.public_key.assign(r.in.begin() + static_cast<std::ptrdiff_t>(r.pos),
                               r.in.begin() + static_cast<std::ptrdiff_t>(r.pos + *len));
      r.pos += static_cast<std::size_t>(*len);
      continue;
    }
    if (number == 2 && wire == WireType::Varint) {
      auto v = r.varint();
      // A version beyond 32 bits cannot be the one the message carries.
      if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
      params.version = static_cast<std::uint32_t>(*v);
      continue;
    }
    switch (wire) {
      case WireType::Varint:
        if (!r.varint()) return std::nullopt;
        break;
      case WireType::Fixed64:
        if (!r.skip(8)) return std::nullopt;
        break;
      case WireType::Fixed32:
        if (!r.skip(4)) return std::nullopt;
        break;
      case WireType::LengthDelimited: {
        auto len = r.varint();
        if (!len || !r.skip(*len)) return std::nullopt;
        break;
      }
      case WireType::StartGroup:
      case WireType::EndGroup: break;  // markers carry no value
    }
  }
  return params;
}

SealedStreamKey::SealedStreamKey(SealedStreamKey&& other) noexcept
    : public_key(other.public_key), sealed_key(other.sealed_key), stream_key(other.stream_key) {
  sodium_memzero(other.stream_key.data(), other.stream_key.size());
}

SealedStreamKey::~SealedStreamKey() { sodium_memzero(stream_key.data(), stream_key.size()); }

std::optional<SealedStreamKey> seal_stream_key(std::span<const std::uint8_t, kBoxPublicKeyBytes> server_public_key) {
  if (!sodium_ready()) return std::nullopt;
  std::optional<SealedStreamKey> out(std::in_place);
  std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> secret_key;
  crypto_box_keypair(out->public_key.data(), secret_key.data());
  randombytes_buf(out->stream_key.data(), out->stream_key.size());
  const std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
  const int sealed = crypto_box_easy(out->sealed_key.data(), out->stream_key.data(), out->stream_key.size(),
                                     nonce.data(), server_public_key.data(), secret_key.data());
  sodium_memzero(secret_key.data(), secret_key.size());
  if (sealed != 0) return std::nullopt;  // a low-order key gives no shared secret
  return out;
}

net::awaitable<IoResult<bool>> secure_tcp_handshake(MessageStream& stream, std::string_view server_key_text,
                                                    HandshakeTimeouts timeouts) {
  const auto server_key = decode_server_key(server_key_text);
  if (!server_key) co_return fail(handshake_error(kInvalidServerKey));

  // The server opens the exchange; anything else means it will not secure this stream.
  const Deadline receive_deadline = std::chrono::steady_clock::now() + timeouts.receive;
  auto received = co_await stream.next(receive_deadline);
  if (!received) {
    if (received.error().kind == IoErrorKind::TimedOut && std::chrono::steady_clock::now() >= receive_deadline)
      co_return fail(std::move(received.error()));
    co_return false;
  }
  if (!*received) co_return false;
  auto message = rendezvous_message_parse((*received)->bytes());
  if (!message) co_return false;
  const KeyExchange* offer = message->get<KeyExchange>();
  if (offer == nullptr) co_return false;

  if (offer->keys().size() != 1) co_return fail(handshake_error(kInvalidKeyExchange));
  const auto their_key = open_signed(as_bytes(offer->keys()[0]), *server_key);
  if (!their_key) co_return fail(handshake_error(kSignatureMismatch));
  if (their_key->size() != kBoxPublicKeyBytes) co_return fail(handshake_error(kWrongTheirPublicLength));

  const std::uint32_t version = offer->version();
  // A key with the top bit set is not a canonical box key; such a key, or parameters sent at
  // all, must be vouched for by the signed parameters.
  if (((*their_key)[31] & 0x80) != 0 || !offer->signed_params().empty()) {
    const auto content = open_signed(as_bytes(offer->signed_params()), *server_key);
    std::optional<SignedKeyParams> params;
    if (content) params = open_signed_key_params(std::span<const std::uint8_t>(*content));
    if (!params) co_return fail(handshake_error(kInvalidSignedParams));
    if (params->public_key != *their_key || params->version != version)
      co_return fail(handshake_error(kSignedParamsMismatch));
  }
  const std::uint32_t applied = version != 0 ? 1 : 0;

  auto sealed = seal_stream_key(std::span<const std::uint8_t, kBoxPublicKeyBytes>(their_key->data(), kBoxPublicKeyBytes));
  if (!sealed) co_return fail(handshake_error(kInvalidKeyExchange));

  KeyExchange reply;
  reply.add_keys(sealed->public_key);
  reply.add_keys(sealed->sealed_key);
  reply.set_version(applied);
  // Plain on the wire: the stream has no key yet.
  auto sent = co_await stream.send(RendezvousMessage(std::move(reply)));
  if (!sent) co_return fail(std::move(sent.error()));

  stream::KeyExchangeParams params{
      .client_public_key = {sealed->public_key.begin(), sealed->public_key.end()},
      .server_public_key = *their_key,
      .announced_version = version,
      .applied_version = applied,
  };
  if (auto installed = stream.set_stream_key(sealed->stream_key, true, params); !installed)
    co_return fail(std::move(installed.error()));
  co_return true;
}

}  // namespace qvb_common::rendezvous
