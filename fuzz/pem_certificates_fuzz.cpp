// The system's certificate bundle is read as PEM text on every TLS start; a damaged bundle must
// cost only its damaged blocks. Every certificate that comes out is whole and encodes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "verifier/trust_anchors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view pem(reinterpret_cast<const char*>(data), size);
  const auto certificates = qvb_common::verifier::parse_pem_certificates(pem);
  // Each certificate takes at least its two marker lines.
  if (certificates.size() > size / 52) __builtin_trap();
  for (const auto& certificate : certificates) {
    if (!certificate || i2d_X509(certificate.get(), nullptr) <= 0) __builtin_trap();
  }
  ERR_clear_error();
  return 0;
}
