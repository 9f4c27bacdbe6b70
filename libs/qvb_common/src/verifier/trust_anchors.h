#pragma once
// Certificates read from PEM text: the embedded built-in anchors and the system bundle.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

namespace qvb_common::verifier {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Every certificate block of the text that parses; blocks that do not are skipped.
std::vector<X509Ptr> parse_pem_certificates(std::string_view pem);

struct SystemCertificates {
  std::vector<X509Ptr> certificates;
  std::vector<std::string> errors;
};

// The certificates the system marks as trusted, read anew on every call.
SystemCertificates load_system_certificates(const std::string& bundle_path);

// The built-in anchors, parsed once.
const std::vector<X509Ptr>& builtin_anchors();

}  // namespace qvb_common::verifier
