#pragma once
// The proxy leg of a connection: from the proxy settings to an open byte stream that reaches
// the target, through an HTTP, HTTPS or SOCKS5 proxy. Each step has a deadline of its own.
#include <utility>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "qvb_common/proxy/proxy_endpoint.h"
#include "qvb_common/result.h"
#include "qvb_common/tcp/byte_stream.h"
#include "qvb_common/tcp/net_error.h"
#include "qvb_common/tcp/transport_settings.h"

namespace qvb_common::proxy {

namespace net = boost::asio;
using tcp::ByteStream;
using tcp::NetError;

struct ProxyTunnel {
  std::unique_ptr<ByteStream> stream;
  // The local end of the first socket to the proxy.
  net::ip::tcp::endpoint local_address;
};

net::awaitable<Result<ProxyTunnel, NetError>> open_proxy_tunnel(
    tcp::Socks5Server settings, std::string target, std::optional<net::ip::tcp::endpoint> local_address,
    uint64_t timeout_ms);

// A connected socket to the proxy within `timeout_ms`, Nagle off.
net::awaitable<Result<net::ip::tcp::socket, NetError>> connect_to_proxy(net::ip::tcp::endpoint proxy,
                                                                        net::ip::tcp::endpoint local,
                                                                        uint64_t timeout_ms);

// Sends the CONNECT request and judges the reply header; on status 200 the buffered stream
// around `stream` is the tunnel (bytes after the reply header are its first bytes).
net::awaitable<Result<std::unique_ptr<tcp::BufferedStream>, ProxyError>> http_connect_exchange(
    std::unique_ptr<ByteStream> stream, const ProxyEndpoint& endpoint, const ConnectTarget& target);

inline constexpr std::size_t kMaxResponseHeaderLength = 4096;

// RFC 1928 negotiation with the RFC 1929 user name and password method; afterwards the
// stream's bytes are the target's.
net::awaitable<Result<void, NetError>> socks5_handshake(ByteStream& stream, const ConnectTarget& target,
                                                        std::optional<ProxyAuth> auth);

// The TLS leg to an HTTPS proxy with its fallbacks between the two TLS stacks.
net::awaitable<Result<std::unique_ptr<ByteStream>, NetError>> https_proxy_tunnel(
    const ProxyEndpoint& endpoint, net::ip::tcp::socket connection, net::ip::tcp::endpoint proxy_address,
    net::ip::tcp::endpoint local_address, const ConnectTarget& target);

}  // namespace qvb_common::proxy
