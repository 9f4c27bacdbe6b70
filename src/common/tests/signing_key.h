#pragma once
// A fresh Ed25519 key pair for tests that sign custom.txt files.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/password_security.h"

namespace libkestrine::common::testing {

struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  SigningKey() { crypto_sign_keypair(public_key.data(), secret_key.data()); }
  std::string verify_key() const { return qvb_common::password_security::encode_base64(public_key); }
  // custom.txt for a payload: base64 of the signature followed by the payload.
  std::string sign(std::string_view payload) const {
    std::vector<unsigned char> signed_message(crypto_sign_BYTES + payload.size());
    unsigned long long length = 0;
    crypto_sign(signed_message.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()),
                payload.size(), secret_key.data());
    return qvb_common::password_security::encode_base64(signed_message);
  }
};

}  // namespace libkestrine::common::testing
