#include "qvb_common/proxy/proxy_error.h"

#include <fmt/format.h>

namespace qvb_common::proxy {

ProxyError ProxyError::io_error(boost::system::error_code ec, std::string text) {
  ProxyError e;
  e.kind = ProxyErrorKind::IoError;
  e.io = ec;
  e.text = std::move(text);
  return e;
}

ProxyError ProxyError::with_text(ProxyErrorKind kind, std::string text) {
  ProxyError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

ProxyError ProxyError::with_number(ProxyErrorKind kind, uint64_t number) {
  ProxyError e;
  e.kind = kind;
  e.number = number;
  return e;
}

ProxyError ProxyError::bare(ProxyErrorKind kind) {
  ProxyError e;
  e.kind = kind;
  return e;
}

ProxyError ProxyError::bad_scheme(std::string_view url_or_scheme) {
  return with_text(ProxyErrorKind::UrlBadScheme, redact_user_info(url_or_scheme));
}

std::string_view kind_name(ProxyErrorKind kind) {
  switch (kind) {
    case ProxyErrorKind::IoError: return "IoError";
    case ProxyErrorKind::TargetParseError: return "TargetParseError";
    case ProxyErrorKind::HttpParseError: return "HttpParseError";
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded: return "MaximumResponseHeaderLengthExceeded";
    case ProxyErrorKind::EndOfFile: return "EndOfFile";
    case ProxyErrorKind::UrlBadScheme: return "UrlBadScheme";
    case ProxyErrorKind::UrlParseScheme: return "UrlParseScheme";
    case ProxyErrorKind::NoHttpCode: return "NoHttpCode";
    case ProxyErrorKind::HttpCode200: return "HttpCode200";
    case ProxyErrorKind::AddressResolutionFailed: return "AddressResolutionFailed";
    case ProxyErrorKind::PlatformTlsError: return "PlatformTlsError";
  }
  return "Unknown";
}

namespace {
std::string io_text(const ProxyError& e) { return e.text.empty() ? e.io.message() : e.text; }
}  // namespace

std::string ProxyError::display() const {
  switch (kind) {
    case ProxyErrorKind::IoError: return "IO Error: " + io_text(*this);
    case ProxyErrorKind::TargetParseError: return "Target parse error: " + text;
    case ProxyErrorKind::HttpParseError: return "HTTP parse error: " + text;
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
      return fmt::format("The maximum response header length is exceeded: {}", number);
    case ProxyErrorKind::EndOfFile: return "The end of file is reached";
    case ProxyErrorKind::UrlBadScheme: return "The url is error: " + text;
    case ProxyErrorKind::UrlParseScheme: return "The url parse error: " + text;
    case ProxyErrorKind::NoHttpCode: return "No HTTP code was found in the response";
    case ProxyErrorKind::HttpCode200: return fmt::format("The HTTP code is not equal 200: {}", number);
    case ProxyErrorKind::AddressResolutionFailed: return "The proxy address resolution failed: " + text;
    case ProxyErrorKind::PlatformTlsError: return "Platform TLS error: " + text;
  }
  return text;
}

std::string ProxyError::debug() const {
  std::string name(kind_name(kind));
  switch (kind) {
    case ProxyErrorKind::EndOfFile:
    case ProxyErrorKind::NoHttpCode: return name;
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
    case ProxyErrorKind::HttpCode200: return fmt::format("{}({})", name, number);
    case ProxyErrorKind::IoError: return fmt::format("{}({})", name, io_text(*this));
    default: return fmt::format("{}({})", name, text);
  }
}

std::string redact_user_info(std::string_view text) {
  size_t start = 0;
  std::string_view authority = text;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    start = sep + 3;
    authority = text.substr(start);
    authority = authority.substr(0, authority.find_first_of("/?#"));
  }
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + "***" + std::string(text.substr(start + at));
}

}  // namespace qvb_common::proxy
