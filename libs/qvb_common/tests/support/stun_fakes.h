#pragma once
// Test support for the STUN client: builders of binding responses, and a fake STUN server on a
// UDP loopback socket with a thread of its own that answers each binding request as scripted.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "qvb_common/nat/stun_message.h"

namespace qvb_test {

// One attribute with its padding.
inline void put_attribute(std::vector<std::uint8_t>& out, std::uint16_t type, const std::vector<std::uint8_t>& value) {
  // Sized once (the zeros are the padding): GCC 12 misreads piecewise growth as an overflow.
  const std::size_t at = out.size();
  out.resize((at + 4 + value.size() + 3) / 4 * 4);
  out[at] = static_cast<std::uint8_t>(type >> 8);
  out[at + 1] = static_cast<std::uint8_t>(type & 0xFF);
  out[at + 2] = static_cast<std::uint8_t>(value.size() >> 8);
  out[at + 3] = static_cast<std::uint8_t>(value.size() & 0xFF);
  std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// The value of an address attribute, XORed as XOR-MAPPED-ADDRESS when `xored`.
inline std::vector<std::uint8_t> address_value(const boost::asio::ip::udp::endpoint& e, bool xored,
                                               const qvb_common::nat::StunTransactionId& id) {
  std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  std::memcpy(mask + 4, id.data(), 12);
  std::uint16_t port = e.port() ^ (xored ? 0x2112 : 0);
  std::vector<std::uint8_t> v{0, static_cast<std::uint8_t>(e.address().is_v4() ? 1 : 2),
                              static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  auto add = [&](const auto& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) v.push_back(bytes[i] ^ (xored ? mask[i] : 0));
  };
  if (e.address().is_v4()) add(e.address().to_v4().to_bytes());
  else add(e.address().to_v6().to_bytes());
  return v;
}

// A STUN message of `type` with `attributes` (already padded), for transaction `id`.
inline std::vector<std::uint8_t> stun_message(std::uint16_t type, const qvb_common::nat::StunTransactionId& id,
                                              const std::vector<std::uint8_t>& attributes) {
  // Sized once, for the same reason.
  std::vector<std::uint8_t> out(qvb_common::nat::kStunHeaderSize + attributes.size());
  const std::uint8_t head[] = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                               static_cast<std::uint8_t>(attributes.size() >> 8),
                               static_cast<std::uint8_t>(attributes.size()), 0x21, 0x12, 0xA4, 0x42};
  auto at = std::copy(std::begin(head), std::end(head), out.begin());
  at = std::copy(id.begin(), id.end(), at);
  std::copy(attributes.begin(), attributes.end(), at);
  return out;
}

inline std::vector<std::uint8_t> xor_mapped_response(const qvb_common::nat::StunTransactionId& id,
                                                     const boost::asio::ip::udp::endpoint& mapped) {
  std::vector<std::uint8_t> attributes;
  put_attribute(attributes, qvb_common::nat::kStunXorMappedAddress, address_value(mapped, true, id));
  return stun_message(qvb_common::nat::kStunBindingSuccess, id, attributes);
}

// Answers binding requests on [::1]:port with `mapped`, or stays silent when it has none.
class FakeStunServer {
 public:
  explicit FakeStunServer(std::optional<boost::asio::ip::udp::endpoint> mapped) : mapped_(mapped) {
    fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin6_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeStunServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "[::1]:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }
  bool saw_software() const { return saw_software_.load(); }

  // Whether the machine can bind a UDP socket to ::1.
  static bool ipv6_loopback_available() {
    int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buffer[1500];
      sockaddr_in6 peer{};
      socklen_t length = sizeof peer;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (n < 20 || buffer[0] != 0 || buffer[1] != 1 || buffer[4] != 0x21 || buffer[7] != 0x42) continue;
      ++requests_;
      if (n > 24 && buffer[20] == 0x80 && buffer[21] == 0x22) saw_software_ = true;
      if (!mapped_) continue;
      qvb_common::nat::StunTransactionId id;
      std::memcpy(id.data(), buffer + 8, 12);
      auto reply = xor_mapped_response(id, *mapped_);
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
  }

  std::optional<boost::asio::ip::udp::endpoint> mapped_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> saw_software_{false};
  std::thread thread_;
};

}  // namespace qvb_test
