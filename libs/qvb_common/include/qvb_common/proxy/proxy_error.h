#pragma once
// The error of every proxy step, with the texts that logs and the connector's errors show.
// Texts that could hold a proxy's user information are redacted when the error is made.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace qvb_common::proxy {

enum class ProxyErrorKind {
  IoError,
  TargetParseError,
  HttpParseError,
  MaximumResponseHeaderLengthExceeded,
  EndOfFile,
  UrlBadScheme,
  UrlParseScheme,
  NoHttpCode,
  HttpCode200,
  AddressResolutionFailed,
  PlatformTlsError,
};

struct ProxyError {
  ProxyErrorKind kind = ProxyErrorKind::IoError;
  boost::system::error_code io;  // IoError
  std::string text;              // the carried text; for IoError it replaces io.message() when set
  uint64_t number = 0;           // header length or HTTP status

  static ProxyError io_error(boost::system::error_code ec, std::string text = {});
  static ProxyError with_text(ProxyErrorKind kind, std::string text);
  static ProxyError with_number(ProxyErrorKind kind, uint64_t number);
  static ProxyError bare(ProxyErrorKind kind);
  // UrlBadScheme carrying a URL or scheme, with any user information replaced by "***".
  static ProxyError bad_scheme(std::string_view url_or_scheme);

  // "IO Error: ...", "The HTTP code is not equal 200: 407", ...
  std::string display() const;
  // The variant name, and the carried value in parentheses: "HttpCode200(407)".
  std::string debug() const;
};

std::string_view kind_name(ProxyErrorKind kind);

// Replaces everything up to the last "@" of the authority (or of the whole text when it has no
// "//" authority) with "***", so that no password of a proxy text reaches an error or a log line.
std::string redact_user_info(std::string_view text);

}  // namespace qvb_common::proxy
