#include "qvb_common/tcp/net_error.h"

#include <boost/asio/error.hpp>

namespace qvb_common::tcp {

bool NetError::timed_out() const { return code == boost::asio::error::timed_out; }

NetError NetError::timeout() {
  boost::system::error_code ec = boost::asio::error::timed_out;
  return NetError{ec, ec.message(), std::nullopt};
}

NetError NetError::io(boost::system::error_code ec) { return NetError{ec, ec.message(), std::nullopt}; }

NetError NetError::from(proxy::ProxyError e) {
  NetError out;
  out.code = e.io;
  out.text = e.display();
  out.proxy = std::move(e);
  return out;
}

NetError NetError::message(std::string text, boost::system::error_code ec) {
  return NetError{ec, std::move(text), std::nullopt};
}

}  // namespace qvb_common::tcp
