#include <utility>

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "qvb_common/config/options.h"
#include "qvb_common/rendezvous/secure_tcp_handshake.h"
#include "qvb_common/rendezvous/stream_message_stream.h"
#include "qvb_common/tcp/byte_stream.h"
#include "support/test_env.h"

namespace {

using namespace qvb_common::rendezvous;
using namespace std::chrono_literals;
using qvb_common::BytesMut;
using qvb_common::IoErrorKind;
using qvb_common::IoResult;
using tcp = net::ip::tcp;
namespace stream = qvb_common::stream;

using Bytes = std::vector<std::uint8_t>;

Deadline soon() { return std::chrono::steady_clock::now() + 5s; }

// One end of a loopback connection as the stream layer's framed TCP stream.
StreamMessageStream secure_handshake_framed(tcp::socket socket) {
  const auto local = socket.local_endpoint();
  return StreamMessageStream(stream::Stream(
      qvb_common::tcp::TcpTransport(std::make_unique<qvb_common::tcp::SocketStream>(std::move(socket)), local)));
}

std::string base64(const Bytes& bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bin.data(), bin.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct SigningKey {
  Bytes public_key = Bytes(crypto_sign_PUBLICKEYBYTES);
  Bytes secret_key = Bytes(crypto_sign_SECRETKEYBYTES);
  SigningKey() { crypto_sign_keypair(public_key.data(), secret_key.data()); }
  std::string text() const { return base64(public_key); }
  Bytes sign(const Bytes& content) const {
    Bytes out(content.size() + crypto_sign_BYTES);
    unsigned long long len = 0;
    crypto_sign(out.data(), &len, content.data(), content.size(), secret_key.data());
    return out;
  }
};

Bytes params_content(const Bytes& public_key, std::uint32_t version, std::string_view label = kSignedParamsLabel) {
  Bytes out(label.begin(), label.end());
  out.push_back(0x0A);
  out.push_back(static_cast<std::uint8_t>(public_key.size()));
  out.insert(out.end(), public_key.begin(), public_key.end());
  out.push_back(0x10);
  out.push_back(static_cast<std::uint8_t>(version));  // versions below 128 in these tests
  return out;
}

// What the fake rendezvous server opens with.
struct Offer {
  std::uint32_t version = 0;
  enum class Params { None, Valid, OtherVersion, OtherKey, OtherSigner, NoLabel } params = Params::None;
  bool signed_by_other_key = false;
  bool two_keys = false;
  bool short_key = false;   // a 31-byte signed content
  bool top_bit = false;     // the last key byte's top bit set
};

// One connection on 127.0.0.1: the service's end and the fake rendezvous server's end, each the
// framed TCP stream the service connects with, run on one io_context.
class HandshakeLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    tcp::acceptor acceptor(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket client_socket(io_);
    client_socket.connect(acceptor.local_endpoint());
    server_.emplace(secure_handshake_framed(acceptor.accept()));
    client_.emplace(secure_handshake_framed(std::move(client_socket)));
    crypto_box_keypair(ephemeral_public_.data(), ephemeral_secret_.data());
  }

  template <class T>
  T run(net::awaitable<T> task) {
    auto future = net::co_spawn(io_, std::move(task), net::use_future);
    io_.restart();
    io_.run();
    return future.get();
  }

  template <class A, class B>
  std::pair<A, B> run_both(net::awaitable<A> a, net::awaitable<B> b) {
    auto fa = net::co_spawn(io_, std::move(a), net::use_future);
    auto fb = net::co_spawn(io_, std::move(b), net::use_future);
    io_.restart();
    io_.run();
    return {fa.get(), fb.get()};
  }

  RendezvousMessage offer_message(const Offer& offer) {
    Bytes key(ephemeral_public_.begin(), ephemeral_public_.end());
    if (offer.top_bit) key[31] |= 0x80;
    offered_key_ = key;
    const SigningKey& signer = offer.signed_by_other_key ? other_ : server_key_;
    KeyExchange k;
    k.add_keys(signer.sign(offer.short_key ? Bytes(key.begin(), key.end() - 1) : key));
    if (offer.two_keys) k.add_keys(Bytes(32, 1));
    k.set_version(offer.version);
    // The parameters the server signs into its offer (field 3), which the service never sets.
    auto set_signed_params = [&k](const Bytes& params) { k.set_text(3, std::string(params.begin(), params.end())); };
    using P = Offer::Params;
    switch (offer.params) {
      case P::None: break;
      case P::Valid: set_signed_params(server_key_.sign(params_content(key, offer.version))); break;
      case P::OtherVersion: set_signed_params(server_key_.sign(params_content(key, offer.version + 1))); break;
      case P::OtherKey: set_signed_params(server_key_.sign(params_content(Bytes(32, 7), offer.version))); break;
      case P::OtherSigner: set_signed_params(other_.sign(params_content(key, offer.version))); break;
      case P::NoLabel: set_signed_params(server_key_.sign(params_content(key, offer.version, "zqkx-param"))); break;
    }
    return RendezvousMessage(std::move(k));
  }

  // A frame as the server wrote it, sent as it is: the server's end holds no key.
  net::awaitable<IoResult<void>> server_sends_frame(std::span<const std::uint8_t> payload) {
    co_return co_await stream::stream_send_bytes(server_->stream(), payload);
  }

  net::awaitable<IoResult<bool>> handshake(std::string key_text, HandshakeTimeouts timeouts = {}) {
    co_return co_await secure_tcp_handshake(*client_, key_text, timeouts);
  }

  // The server's side after its offer: reads the reply, opens the sealed key and keeps its
  // own cipher for the frames that follow.
  net::awaitable<std::optional<KeyExchange>> serve_offer(Offer offer) {
    if (!co_await server_->send(offer_message(offer))) co_return std::nullopt;
    auto frame = co_await server_->next(soon());
    if (!frame || !*frame) co_return std::nullopt;
    auto reply = rendezvous_message_parse((*frame)->bytes());
    if (!reply || reply->get<KeyExchange>() == nullptr) co_return std::nullopt;
    KeyExchange k = *reply->take<KeyExchange>();
    if (k.keys().size() == 2 && k.keys()[1].size() == kSealedStreamKeyBytes) {
      stream::StreamKey key{};
      const std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
      const auto* sealed = reinterpret_cast<const std::uint8_t*>(k.keys()[1].data());
      const auto* their = reinterpret_cast<const std::uint8_t*>(k.keys()[0].data());
      if (k.keys()[0].size() == 32 &&
          crypto_box_open_easy(key.data(), sealed, kSealedStreamKeyBytes, nonce.data(), their,
                               ephemeral_secret_.data()) == 0) {
        stream::KeyExchangeParams params{Bytes(k.keys()[0].begin(), k.keys()[0].end()), offered_key_,
                                         offer.version, k.version()};
        auto cipher = stream::make_stream_cipher(key, false, params);
        if (cipher) server_cipher_.emplace(std::move(*cipher));
      }
    }
    co_return k;
  }

  // One message each way after the handshake: the server handles raw frames with its own
  // cipher, so what crosses the socket is checked to be sealed.
  void exchange_encrypted_frames() {
    ASSERT_TRUE(server_cipher_.has_value()) << "server could not open the sealed stream key";
    HttpProxyRequest request;
    request.set_method("POST");
    request.set_body("secret body");
    const RendezvousMessage sent(std::move(request));

    auto [client_sent, server_got] = run_both(client_->send(sent), server_->next(soon()));
    ASSERT_TRUE(client_sent);
    ASSERT_TRUE(server_got && *server_got);
    BytesMut frame = std::move(**server_got);
    const auto plain = rendezvous_message_write_to_bytes(sent);
    EXPECT_EQ(frame.size(), plain->size() + stream::kSealOverhead);
    ASSERT_TRUE(stream::decrypt_frame(*server_cipher_, frame));
    EXPECT_EQ(frame.to_vector(), plain->to_vector());

    HttpProxyResponse response;
    response.set_status(200);
    response.set_body("{}");
    const auto response_bytes = rendezvous_message_write_to_bytes(RendezvousMessage(std::move(response)));
    BytesMut sealed = stream::encrypt_frame(*server_cipher_, response_bytes->bytes());
    auto [server_sent, client_got] = run_both(server_sends_frame(sealed.bytes()), client_->next(soon()));
    ASSERT_TRUE(server_sent);
    ASSERT_TRUE(client_got && *client_got);
    auto parsed = rendezvous_message_parse((*client_got)->bytes());
    ASSERT_TRUE(parsed && parsed->get<HttpProxyResponse>());
    EXPECT_EQ(parsed->get<HttpProxyResponse>()->status(), 200);
  }

  net::io_context io_;
  std::optional<StreamMessageStream> client_;
  std::optional<StreamMessageStream> server_;
  SigningKey server_key_;
  SigningKey other_;
  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> ephemeral_public_{};
  std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> ephemeral_secret_{};
  Bytes offered_key_;
  std::optional<stream::StreamCipher> server_cipher_;
};

TEST_F(HandshakeLoopback, SecuresTheStreamForEachVersion) {
  struct Case {
    const char* name;
    Offer offer;
    std::uint32_t applied;
  } cases[] = {
      {"version 0 without parameters", {.version = 0}, 0},
      {"version 1 without parameters", {.version = 1}, 1},
      {"version 1 with parameters", {.version = 1, .params = Offer::Params::Valid}, 1},
      {"version 7 applied as 1", {.version = 7, .params = Offer::Params::Valid}, 1},
      {"top-bit key vouched for by parameters", {.version = 0, .params = Offer::Params::Valid, .top_bit = true}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    server_cipher_.reset();
    auto [result, reply] = run_both(handshake(server_key_.text()), serve_offer(c.offer));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_TRUE(*result);
    EXPECT_TRUE(client_->has_key());
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->keys().size(), 2u);
    EXPECT_EQ(reply->keys()[0].size(), 32u);
    EXPECT_EQ(reply->keys()[1].size(), 48u);
    EXPECT_EQ(reply->version(), c.applied);
    EXPECT_TRUE(reply->signed_params().empty());
    exchange_encrypted_frames();
  }
}

TEST_F(HandshakeLoopback, RefusesOffersThatDoNotCheckOut) {
  using P = Offer::Params;
  struct Case {
    const char* name;
    Offer offer;
    std::string_view error;
  } cases[] = {
      {"key signed by another key", {.signed_by_other_key = true}, kSignatureMismatch},
      {"two key entries", {.two_keys = true}, kInvalidKeyExchange},
      {"31-byte signed key", {.short_key = true}, kWrongTheirPublicLength},
      {"top-bit key without parameters", {.top_bit = true}, kInvalidSignedParams},
      {"parameters signed by another key", {.params = P::OtherSigner}, kInvalidSignedParams},
      {"parameters without their label", {.version = 1, .params = P::NoLabel}, kInvalidSignedParams},
      {"parameters name another version", {.version = 0, .params = P::OtherVersion}, kSignedParamsMismatch},
      {"parameters name another key", {.version = 1, .params = P::OtherKey}, kSignedParamsMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto [result, sent] = run_both(handshake(server_key_.text()), server_->send(offer_message(c.offer)));
    ASSERT_TRUE(sent);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, c.error);
    EXPECT_FALSE(client_->has_key());
  }
}

TEST_F(HandshakeLoopback, WrongServerKeyIsASignatureMismatch) {
  auto [result, sent] = run_both(handshake(other_.text()), server_->send(offer_message({.version = 1})));
  ASSERT_TRUE(sent);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, kSignatureMismatch);
}

TEST_F(HandshakeLoopback, InvalidKeyTextFailsBeforeReadingAnything) {
  const RendezvousMessage offer = offer_message({});
  ASSERT_TRUE(run(server_->send(offer)));
  std::string unpadded = server_key_.text();
  unpadded.pop_back();
  for (const std::string& text : {unpadded, std::string("not base64 at all"), base64(Bytes(31, 1)), std::string()}) {
    auto result = run(handshake(text));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, kInvalidServerKey);
  }
  auto still_there = run(client_->next(soon()));
  ASSERT_TRUE(still_there && *still_there);
  EXPECT_EQ((*still_there)->to_vector(), rendezvous_message_write_to_bytes(offer)->to_vector());
}

TEST_F(HandshakeLoopback, ServerWithoutKeyExchangeLeavesTheStreamPlain) {
  NatTestResponse other;
  other.set_port(5);
  NatTestRequest after;
  after.set_serial(9);
  auto send_two = [&]() -> net::awaitable<bool> {
    const bool a = (co_await server_->send(RendezvousMessage(std::move(other)))).has_value();
    const bool b = (co_await server_->send(RendezvousMessage(std::move(after)))).has_value();
    co_return a && b;
  };
  auto [result, sent] = run_both(handshake(server_key_.text()), send_two());
  ASSERT_TRUE(sent);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  EXPECT_FALSE(client_->has_key());
  // The first frame was consumed; the next receive sees the one after it, in the clear.
  auto next = run(client_->next(soon()));
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(rendezvous_message_parse((*next)->bytes())->get<NatTestRequest>()->serial(), 9);
}

TEST_F(HandshakeLoopback, UnparsableFirstFrameGivesFalse) {
  const Bytes garbage{0x0C};
  auto [result, sent] = run_both(handshake(server_key_.text()), server_sends_frame(garbage));
  ASSERT_TRUE(sent);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
}

TEST_F(HandshakeLoopback, ServerClosingAtOnceGivesFalse) {
  server_.reset();  // dropping the stream closes the connection
  auto result = run(handshake(server_key_.text()));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
}

TEST_F(HandshakeLoopback, SilentServerTimesOut) {
  auto result = run(handshake(server_key_.text(), {.receive = 50ms}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(result.error(), deadline_elapsed_error());
}

class RendezvousServerKeyOption : public qvb_test::TempHomeTest {};

TEST_F(RendezvousServerKeyOption, EmptyOptionSelectsTheBuiltInKey) {
  EXPECT_EQ(get_rendezvous_server_key(), builtin_rendezvous_server_key());
  const std::string configured = base64(Bytes(32, 0x42));
  qvb_common::config::set_option("key", configured);
  EXPECT_EQ(get_rendezvous_server_key(), configured);
  qvb_common::config::set_option("key", "");
  EXPECT_EQ(get_rendezvous_server_key(), builtin_rendezvous_server_key());
  EXPECT_EQ(server_key_or_builtin("abc"), "abc");
  EXPECT_EQ(builtin_rendezvous_server_key().size(), 44u);
  EXPECT_TRUE(decode_server_key(builtin_rendezvous_server_key()).has_value());
}

TEST(RendezvousServerKey, OnlyCanonicalBase64Of32Bytes) {
  const std::string good = base64(Bytes(32, 0xAB));
  EXPECT_TRUE(decode_server_key(good).has_value());
  EXPECT_FALSE(decode_server_key(good.substr(0, 43)).has_value());
  EXPECT_FALSE(decode_server_key(" " + good).has_value());
  EXPECT_FALSE(decode_server_key(good + "\n").has_value());
  EXPECT_FALSE(decode_server_key(base64(Bytes(33, 1))).has_value());
  std::string non_canonical = good;
  non_canonical[42] = 'v';  // sets bits the padding must leave clear
  EXPECT_FALSE(decode_server_key(non_canonical).has_value());
  // 44 characters with bytes outside the alphabet that libsodium 1.0.18 alone takes for digits.
  EXPECT_FALSE(decode_server_key("q6ur16urq6urq6urq6urq6urq6\x8b\x8d\x8e\xc9\x8a\x96\x8e\xcburq6urq5s=").has_value());
}

TEST(SignedKeyParams, Decoding) {
  const std::string label(kSignedParamsLabel);
  auto with_label = [&](const Bytes& rest) {
    Bytes out(label.begin(), label.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes content;
    std::optional<SignedKeyParams> expected;
  } cases[] = {
      {"label only", with_label({}), SignedKeyParams{}},
      {"both fields", with_label({0x0A, 0x02, 0xAA, 0xBB, 0x10, 0x07}), SignedKeyParams{{0xAA, 0xBB}, 7}},
      {"last occurrence wins", with_label({0x10, 0x01, 0x10, 0x02}), SignedKeyParams{{}, 2}},
      {"other fields skipped", with_label({0x18, 0x05, 0x21, 1, 2, 3, 4, 5, 6, 7, 8, 0x2A, 0x01, 0x00, 0x35, 1, 2, 3, 4, 0x10, 0x03}),
       SignedKeyParams{{}, 3}},
      {"field 1 as varint is skipped", with_label({0x08, 0x05}), SignedKeyParams{}},
      {"short label", Bytes(label.begin(), label.end() - 1), std::nullopt},
      {"other label", Bytes{'z', 'q', 'k', 'x', '-', 'p', 'a', 'r', 'a', 'm', 'x'}, std::nullopt},
      {"field number 0", with_label({0x00, 0x00}), std::nullopt},
      {"wire type 6", with_label({0x0E}), std::nullopt},
      {"wire type 7", with_label({0x0F}), std::nullopt},
      {"truncated key", with_label({0x0A, 0x05, 0x01}), std::nullopt},
      {"truncated varint", with_label({0x10, 0x80}), std::nullopt},
      {"truncated fixed64", with_label({0x21, 1, 2}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_signed_key_params(std::span<const std::uint8_t>(c.content)), c.expected);
  }
  EXPECT_EQ(open_signed_key_params(std::nullopt), std::nullopt);
}

TEST(SealStreamKey, SealsToTheServerKeyAndWipesOnMove) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> server_public{}, server_secret{};
  crypto_box_keypair(server_public.data(), server_secret.data());
  auto sealed = seal_stream_key(server_public);
  ASSERT_TRUE(sealed.has_value());
  stream::StreamKey opened{};
  const std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
  ASSERT_EQ(crypto_box_open_easy(opened.data(), sealed->sealed_key.data(), sealed->sealed_key.size(), nonce.data(),
                                 sealed->public_key.data(), server_secret.data()),
            0);
  EXPECT_EQ(opened, sealed->stream_key);

  SealedStreamKey moved(std::move(*sealed));
  EXPECT_EQ(moved.stream_key, opened);
  EXPECT_EQ(sealed->stream_key, stream::StreamKey{});
}

}  // namespace
