#include "verifier/trust_anchors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/pem.h>

extern const unsigned char qvb_builtin_anchors_pem[];
extern const std::size_t qvb_builtin_anchors_pem_size;

namespace qvb_common::verifier {

std::vector<X509Ptr> parse_pem_certificates(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<X509Ptr> out;
  size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    size_t end = pem.find(kEnd, pos);
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    std::string_view block = pem.substr(pos, end - pos);
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio) {
      if (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(x);
      BIO_free(bio);
    }
    pos = end;
  }
  return out;
}

SystemCertificates load_system_certificates(const std::string& bundle_path) {
  SystemCertificates result;
  std::ifstream in(bundle_path, std::ios::binary);
  if (!in) {
    result.errors.push_back("cannot read " + bundle_path + ": " + std::strerror(errno));
    return result;
  }
  std::stringstream text;
  text << in.rdbuf();
  result.certificates = parse_pem_certificates(text.str());
  return result;
}

const std::vector<X509Ptr>& builtin_anchors() {
  static const std::vector<X509Ptr> anchors = parse_pem_certificates(
      std::string_view(reinterpret_cast<const char*>(qvb_builtin_anchors_pem), qvb_builtin_anchors_pem_size));
  return anchors;
}

}  // namespace qvb_common::verifier
