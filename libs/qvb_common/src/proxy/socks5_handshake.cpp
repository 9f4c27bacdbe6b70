#include <utility>

#include <array>

#include <fmt/format.h>

#include "qvb_common/proxy/proxy_tunnel.h"

namespace qvb_common::proxy {
namespace {

using tcp::error_code;

NetError socks_error(std::string text) { return NetError::message(std::move(text)); }

// An end of stream in the middle of a message is "early eof"; other errors pass unchanged.
NetError read_error(const error_code& ec) {
  if (ec == net::error::eof) return NetError::message("early eof", ec);
  return NetError::io(ec);
}

std::string_view reply_text(uint8_t code) {
  switch (code) {
    case 1: return "General SOCKS server failure";
    case 2: return "Connection not allowed by ruleset";
    case 3: return "Network unreachable";
    case 4: return "Host unreachable";
    case 5: return "Connection refused";
    case 6: return "TTL expired";
    case 7: return "Command not supported";
    case 8: return "Address type not supported";
    default: return "Unknown auth method";
  }
}

std::vector<uint8_t> connect_request(const ConnectTarget& target) {
  std::vector<uint8_t> out{0x05, 0x01, 0x00};
  uint16_t port = target.port;
  if (target.address) {
    port = target.address->port();
    auto ip = target.address->address();
    if (ip.is_v4()) {
      out.push_back(0x01);
      auto b = ip.to_v4().to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    } else {
      out.push_back(0x04);
      auto b = ip.to_v6().to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
  } else {
    out.push_back(0x03);
    out.push_back(static_cast<uint8_t>(target.host.size()));  // below 256: parse_connect_target
    out.insert(out.end(), target.host.begin(), target.host.end());
  }
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port & 0xff));
  return out;
}

}  // namespace

net::awaitable<Result<void, NetError>> socks5_handshake(ByteStream& stream, const ConnectTarget& target,
                                                        std::optional<ProxyAuth> auth) {
  if (auth) {
    if (auth->username.empty() || auth->username.size() > 255)
      co_return fail(socks_error("Invalid auth values: username length should between 1 to 255"));
    if (auth->password.empty() || auth->password.size() > 255)
      co_return fail(socks_error("Invalid auth values: password length should between 1 to 255"));
  }
  if (!target.address && target.host.size() > 255) co_return fail(socks_error("overlong domain"));

  error_code ec;
  const std::vector<uint8_t> offer = auth ? std::vector<uint8_t>{0x05, 0x02, 0x00, 0x02}
                                          : std::vector<uint8_t>{0x05, 0x01, 0x00};
  co_await tcp::write_all(stream, net::buffer(offer), ec);
  if (ec) co_return fail(NetError::io(ec));

  std::array<uint8_t, 2> choice{};
  co_await tcp::read_exact(stream, net::buffer(choice), ec);
  if (ec) co_return fail(read_error(ec));
  if (choice[0] != 0x05) co_return fail(socks_error("Invalid response version"));
  switch (choice[1]) {
    case 0x00: break;
    case 0x02: {
      if (!auth) co_return fail(socks_error("Authorization required"));
      std::vector<uint8_t> credentials{0x01, static_cast<uint8_t>(auth->username.size())};
      credentials.insert(credentials.end(), auth->username.begin(), auth->username.end());
      credentials.push_back(static_cast<uint8_t>(auth->password.size()));
      credentials.insert(credentials.end(), auth->password.begin(), auth->password.end());
      co_await tcp::write_all(stream, net::buffer(credentials), ec);
      std::fill(credentials.begin(), credentials.end(), uint8_t{0});
      if (ec) co_return fail(NetError::io(ec));
      std::array<uint8_t, 2> answer{};
      co_await tcp::read_exact(stream, net::buffer(answer), ec);
      if (ec) co_return fail(read_error(ec));
      if (answer[0] != 0x01) co_return fail(socks_error("Invalid response version"));
      if (answer[1] != 0x00) co_return fail(socks_error(fmt::format("Password auth failure, code: {}", answer[1])));
      break;
    }
    case 0xff: co_return fail(socks_error("No acceptable auth methods"));
    default: co_return fail(socks_error("Unknown auth method"));
  }

  auto request = connect_request(target);
  co_await tcp::write_all(stream, net::buffer(request), ec);
  if (ec) co_return fail(NetError::io(ec));

  std::array<uint8_t, 22 + 256> reply{};
  co_await tcp::read_exact(stream, net::buffer(reply.data(), 4), ec);
  if (ec) co_return fail(read_error(ec));
  if (reply[0] != 0x05) co_return fail(socks_error("Invalid response version"));
  if (reply[2] != 0x00) co_return fail(socks_error("Invalid reserved byte"));
  if (reply[1] != 0x00) co_return fail(socks_error(std::string(reply_text(reply[1]))));
  std::size_t total = 0;
  switch (reply[3]) {
    case 0x01: total = 10; break;
    case 0x04: total = 22; break;
    case 0x03: {
      co_await tcp::read_exact(stream, net::buffer(reply.data() + 4, 1), ec);
      if (ec) co_return fail(read_error(ec));
      total = 7 + reply[4];
      co_await tcp::read_exact(stream, net::buffer(reply.data() + 5, total - 5), ec);
      if (ec) co_return fail(read_error(ec));
      co_return Result<void, NetError>{};
    }
    default: co_return fail(socks_error("Unknown address type"));
  }
  co_await tcp::read_exact(stream, net::buffer(reply.data() + 4, total - 4), ec);
  if (ec) co_return fail(read_error(ec));
  co_return Result<void, NetError>{};
}

}  // namespace qvb_common::proxy
