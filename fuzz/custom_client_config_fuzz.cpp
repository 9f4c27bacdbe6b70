// The custom-client file ships inside a bundle anyone may have altered. Unsigned text is refused
// before any parsing; signed text reaches the JSON reader, the application-name rule and the
// option maps. Here the fuzzer's bytes are the signed message, under a key made for the target.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/custom_client.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/password_security.h"
#include "qvb_common/testing/reset_hooks.h"

namespace {

namespace common = libkestrine::common;
namespace ps = qvb_common::password_security;

struct Signer {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::string verify_key;

  Signer() {
    if (sodium_init() < 0) __builtin_trap();
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    verify_key = ps::encode_base64(public_key);
  }

  std::string sign(std::span<const std::uint8_t> message) const {
    std::vector<std::uint8_t> out(message.size() + crypto_sign_BYTES);
    unsigned long long length = 0;
    crypto_sign(out.data(), &length, message.data(), message.size(), secret_key.data());
    return ps::encode_base64(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(length)));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  const std::span<const std::uint8_t> bytes(data, size);
#ifdef KESTRINE_TEST_HOOKS
  qvb_common::testing::reset_process_state();
#endif

  // The bytes as the file's text: nothing unsigned may be applied.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto unsigned_outcome = common::apply_custom_client_config(text, signer.verify_key);
  if (unsigned_outcome == common::CustomClientOutcome::Applied) __builtin_trap();

  // The bytes as the signed configuration.
  const auto outcome = common::apply_custom_client_config(signer.sign(bytes), signer.verify_key);
  if (outcome == common::CustomClientOutcome::DecodeFailed || outcome == common::CustomClientOutcome::BadVerifyKey ||
      outcome == common::CustomClientOutcome::OpenFailed)
    __builtin_trap();
#ifdef KESTRINE_TEST_HOOKS
  // Each input starts from the stock product: a refused name leaves the stock name.
  if (outcome == common::CustomClientOutcome::NotApplied) __builtin_trap();
  if (outcome != common::CustomClientOutcome::Applied && qvb_common::config::app_name() != "Kestrine") __builtin_trap();
#endif
  return 0;
}
