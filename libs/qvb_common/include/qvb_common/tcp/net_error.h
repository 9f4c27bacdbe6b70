#pragma once
// The error a connector returns: a text for the caller to log or show, the system or runtime
// error code behind it when there is one, and the proxy error when a proxy step failed.
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "qvb_common/proxy/proxy_error.h"

namespace qvb_common::tcp {

struct NetError {
  boost::system::error_code code;
  std::string text;
  std::optional<proxy::ProxyError> proxy;

  // The asynchronous runtime's time-out error: a deadline passed.
  bool timed_out() const;

  static NetError timeout();
  static NetError io(boost::system::error_code ec);
  static NetError from(proxy::ProxyError e);
  static NetError message(std::string text, boost::system::error_code ec = {});
};

}  // namespace qvb_common::tcp
