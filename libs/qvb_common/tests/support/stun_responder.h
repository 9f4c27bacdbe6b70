#pragma once
// A STUN binding responder on 127.0.0.1, so ICE gathering in tests finishes at once without
// contacting any public server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace qvb_test {

class StunResponder {
 public:
  StunResponder() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StunResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int answered() const { return answered_.load(); }

 private:
  void run() {
    uint8_t buf[1500];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 20 || buf[0] != 0x00 || buf[1] != 0x01) continue;
      uint8_t out[32];
      out[0] = 0x01;
      out[1] = 0x01;
      out[2] = 0;
      out[3] = 12;
      std::memcpy(out + 4, buf + 4, 16);  // cookie and transaction id
      out[20] = 0x00;
      out[21] = 0x20;  // XOR-MAPPED-ADDRESS
      out[22] = 0;
      out[23] = 8;
      out[24] = 0;
      out[25] = 0x01;
      const uint16_t xport = ntohs(from.sin_port) ^ 0x2112;
      out[26] = static_cast<uint8_t>(xport >> 8);
      out[27] = static_cast<uint8_t>(xport);
      const uint32_t xaddr = ntohl(from.sin_addr.s_addr) ^ 0x2112A442u;
      out[28] = static_cast<uint8_t>(xaddr >> 24);
      out[29] = static_cast<uint8_t>(xaddr >> 16);
      out[30] = static_cast<uint8_t>(xaddr >> 8);
      out[31] = static_cast<uint8_t>(xaddr);
      ::sendto(fd_, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), flen);
      ++answered_;
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace qvb_test
