#pragma once
// A loopback TLS server for the TLS tests: presents a given certificate and hands the TLS
// stream to a script once the handshake completed.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ssl.hpp>

#include "support/net_fakes.h"
#include "support/test_certs.h"
#include "support/test_files.h"

namespace qvb_test {

using TlsServerStream = net::ssl::stream<tcp::socket>;
using TlsScript = std::function<net::awaitable<void>(TlsServerStream&)>;

std::shared_ptr<net::ssl::context> server_context(const TestCert& cert);

// Counts handshakes that completed; a failed handshake ends that connection.
struct TlsServerState {
  int handshakes = 0;
};

Script tls_script(std::shared_ptr<net::ssl::context> ctx, std::shared_ptr<TlsServerState> state, TlsScript script);

// Compiled once in net_fakes.cpp.
extern template net::awaitable<std::string> read_n(TlsServerStream&, size_t);
extern template net::awaitable<void> write_text(TlsServerStream&, std::string_view);
extern template net::awaitable<std::string> read_header(TlsServerStream&, std::string&);
extern template net::awaitable<void> echo(TlsServerStream&);
extern template net::awaitable<void> stay_silent(TlsServerStream&);

}  // namespace qvb_test
