// The rendezvous server's key comes from the "key" option or a pasted server configuration. Only
// a canonical 44-character base64 text of 32 bytes decodes, and it decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qvb_common/password_security.h"
#include "qvb_common/rendezvous/secure_tcp_handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rv = qvb_common::rendezvous;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = rv::decode_server_key(text);
  if (!key) return 0;
  if (text.size() != 44) __builtin_trap();
  if (qvb_common::password_security::encode_base64(std::span<const std::uint8_t>(key->data(), key->size())) != text)
    __builtin_trap();
  return 0;
}
