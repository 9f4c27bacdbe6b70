#pragma once
// Test certificates made at test time with OpenSSL: a CA, leaf certificates it signs, and
// self-signed ones. Nothing private is checked in.
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qvb_test {

struct TestCert {
  std::string cert_pem;
  std::string key_pem;
};

struct CertRequest {
  std::string common_name = "Kestrine Test";
  std::vector<std::string> alt_names;  // "DNS:x" or "IP:1.2.3.4"
  bool is_ca = false;
  long valid_from_seconds = -3600;
  long valid_to_seconds = 86400;
};

namespace detail {

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

inline void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace detail

// Signed by `issuer` when given, else self-signed.
inline TestCert make_cert(const CertRequest& schema, const TestCert* issuer = nullptr) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), schema.valid_from_seconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), schema.valid_to_seconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(schema.common_name.c_str()),
                             -1, -1, 0);

  X509* issuer_cert = cert;
  EVP_PKEY* issuer_key = key;
  if (issuer) {
    BIO* cb = BIO_new_mem_buf(issuer->cert_pem.data(), static_cast<int>(issuer->cert_pem.size()));
    issuer_cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(issuer->key_pem.data(), static_cast<int>(issuer->key_pem.size()));
    issuer_key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
  }
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  detail::add_ext(cert, issuer_cert, NID_basic_constraints, schema.is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (schema.is_ca) detail::add_ext(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  detail::add_ext(cert, issuer_cert, NID_subject_key_identifier, "hash");
  if (!schema.alt_names.empty()) {
    std::string san;
    for (const auto& n : schema.alt_names) san += (san.empty() ? "" : ",") + n;
    detail::add_ext(cert, issuer_cert, NID_subject_alt_name, san);
  }
  X509_sign(cert, issuer_key, EVP_sha256());

  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  TestCert result;
  result.cert_pem = detail::bio_text(out);
  out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  result.key_pem = detail::bio_text(out);
  if (issuer) {
    X509_free(issuer_cert);
    EVP_PKEY_free(issuer_key);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return result;
}

}  // namespace qvb_test
