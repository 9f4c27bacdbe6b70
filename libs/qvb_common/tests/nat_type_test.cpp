// The NAT-type test against a fake rendezvous server on 127.0.0.1 ports P and P-1, which answers
// each connection as scripted; the retry waits go through an injected sleep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "nat/nat_text.h"
#include "qvb_common/bytes_codec.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/nat/nat_probe_settings.h"
#include "qvb_common/nat/nat_test.h"
#include "qvb_common/rendezvous/rendezvous_message.h"
#include "qvb_common/tcp/transport_settings.h"
#include "support/test_env.h"

namespace {

namespace nat = qvb_common::nat;
namespace rdv = qvb_common::rendezvous;
namespace config = qvb_common::config;
using namespace std::chrono_literals;

enum class Answer { Port, KeyExchangeThenPort, TwoKeyExchanges, Silent, Undecodable, OtherKind };

struct Script {
  Answer answer = Answer::Port;
  std::int32_t port = 40000;
};

std::vector<std::uint8_t> frame_of(const rdv::RendezvousMessage& message) {
  auto bytes = rdv::rendezvous_message_write_to_bytes(message);
  qvb_common::BytesCodec codec;
  qvb_common::BytesMut frame;
  EXPECT_TRUE(qvb_common::frame_encode(codec, bytes->bytes(), frame).has_value());
  return frame.to_vector();
}

std::vector<std::uint8_t> reply_bytes(const Script& script) {
  rdv::NatTestResponse response;
  response.set_port(script.port);
  rdv::KeyExchange key_exchange;
  key_exchange.add_keys(std::vector<std::uint8_t>(32, 7));
  auto key = frame_of(rdv::RendezvousMessage(std::move(key_exchange)));
  auto port = frame_of(rdv::RendezvousMessage(std::move(response)));
  switch (script.answer) {
    case Answer::Port: return port;
    case Answer::KeyExchangeThenPort: key.insert(key.end(), port.begin(), port.end()); return key;
    case Answer::TwoKeyExchanges: {
      auto twice = key;
      twice.insert(twice.end(), key.begin(), key.end());
      twice.insert(twice.end(), port.begin(), port.end());
      return twice;
    }
    case Answer::Undecodable: return {0x0C, 0xFF, 0xFF, 0xFF};  // a 3-byte frame that is no message
    case Answer::OtherKind: {
      rdv::NatTestRequest other;
      other.set_serial(1);
      return frame_of(rdv::RendezvousMessage(std::move(other)));
    }
    case Answer::Silent: return {};
  }
  return {};
}

// Listens on 127.0.0.1 ports P and P-1 on a thread of its own, one connection at a time.
class FakeRendezvousServer {
 public:
  FakeRendezvousServer(Script first, Script second) : scripts_{first, second} {
    std::mt19937 random(std::random_device{}());
    for (int tries = 0; tries < 200 && listeners_[1] < 0; ++tries) {
      const auto port = static_cast<std::uint16_t>(20001 + random() % 40000);
      close_listeners();
      listeners_[0] = listen_on(port);
      listeners_[1] = listeners_[0] >= 0 ? listen_on(port - 1) : -1;
      port_ = port;
    }
    EXPECT_GE(listeners_[1], 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeRendezvousServer() {
    stop_ = true;
    thread_.join();
    close_listeners();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  int connections(int which) const { return connections_[which].load(); }
  // The client ports the server saw, in order of connection.
  std::vector<std::uint16_t> peer_ports() {
    std::lock_guard lock(mutex_);
    return peer_ports_;
  }
  std::vector<std::int32_t> serials() {
    std::lock_guard lock(mutex_);
    return serials_;
  }

 private:
  static int listen_on(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void close_listeners() {
    for (int& fd : listeners_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  void serve() {
    while (!stop_) {
      pollfd fds[2] = {{listeners_[0], POLLIN, 0}, {listeners_[1], POLLIN, 0}};
      if (::poll(fds, 2, 10) <= 0) continue;
      for (int which = 0; which < 2; ++which) {
        if (!(fds[which].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(listeners_[which], reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_[which];
        {
          std::lock_guard lock(mutex_);
          peer_ports_.push_back(ntohs(peer.sin_port));
        }
        answer(fd, scripts_[which]);
        ::close(fd);
      }
    }
  }

  // Reads the request, answers as scripted, then waits for the client to close.
  void answer(int fd, const Script& script) {
    qvb_common::BytesCodec codec;
    qvb_common::BytesMut in(256);
    bool answered = false;
    while (!stop_) {
      if (!answered) {
        auto frame = qvb_common::frame_decode(codec, in);
        if (frame && *frame) {
          auto request = rdv::rendezvous_message_parse((**frame).bytes());
          if (request && request->get<rdv::NatTestRequest>()) {
            std::lock_guard lock(mutex_);
            serials_.push_back(request->get<rdv::NatTestRequest>()->serial());
          }
          auto reply = reply_bytes(script);
          if (!reply.empty()) {
            EXPECT_EQ(::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL), ssize_t(reply.size()));
          }
          answered = true;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      in.append(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    }
  }

  Script scripts_[2];
  int listeners_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_[2] = {0, 0};
  std::mutex mutex_;
  std::vector<std::uint16_t> peer_ports_;
  std::vector<std::int32_t> serials_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
std::string closed_address() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

class NatTypeTest : public qvb_test::TempHomeTest {
 public:
  void SetUp() override {
    TempHomeTest::SetUp();
    settings.connect_timeout_ms = 2000;
    settings.read_timeout_ms = 300;
    settings.sleep = [this](std::chrono::seconds wait) { on_sleep(wait); };
    apply();
  }
  void apply() { nat::set_nat_probe_settings(settings); }
  void use_server(const std::string& address) { config::set_option("custom-rendezvous-server", address); }

  // Stops the retries after `n` waits by storing a type, as another run would.
  void stop_after_waits(std::size_t n) {
    on_sleep = [this, n](std::chrono::seconds wait) {
      waits.push_back(wait);
      if (waits.size() == n) config::set_nat_type(1);
    };
  }

  static bool run_attempt(std::string* error = nullptr) {
    boost::asio::io_context context;
    std::optional<qvb_common::Result<bool>> out;
    boost::asio::co_spawn(context, nat::nat_test_task(), [&](std::exception_ptr, qvb_common::Result<bool> r) {
      out.emplace(std::move(r));
    });
    context.run();
    if (!*out) {
      if (error) *error = out->error();
      return false;
    }
    return **out;
  }

  nat::NatProbeSettings settings;
  std::vector<std::chrono::seconds> waits;
  std::function<void(std::chrono::seconds)> on_sleep = [this](std::chrono::seconds w) { waits.push_back(w); };
};

struct PortsCase {
  Script first, second;
  std::int32_t stored;
  std::string_view name;
};

class NatTypeDecisionTest : public NatTypeTest, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(NatTypeDecisionTest, StoresTheTypeTheTwoPortsGive) {
  const auto& c = GetParam();
  FakeRendezvousServer server(c.first, c.second);
  use_server(server.address());

  nat::run_nat_test();

  EXPECT_EQ(config::get_nat_type(), c.stored);
  EXPECT_EQ(config::get_option("local-ip-addr"), "127.0.0.1");
  EXPECT_TRUE(waits.empty());
  EXPECT_FALSE(nat::nat_test_running());
  EXPECT_TRUE(logs.contains("Testing nat ..."));
  EXPECT_TRUE(logs.contains("Tested nat type: " + std::string(c.name) + " in "));
  EXPECT_TRUE(logs.contains("Got nat response from " + server.address() + ": port=" + std::to_string(c.first.port)));
  EXPECT_TRUE(logs.contains("Got nat response from 127.0.0.1:" + std::to_string(server.port() - 1) +
                            ": port=" + std::to_string(c.second.port)));
  // Both connections leave from the same local port, and carry the stored serial.
  auto ports = server.peer_ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(server.serials(), (std::vector<std::int32_t>{config::get_serial(), config::get_serial()}));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, NatTypeDecisionTest,
    ::testing::Values(PortsCase{{Answer::Port, 40000}, {Answer::Port, 40000}, 1, "ASYMMETRIC"},
                      PortsCase{{Answer::Port, 40000}, {Answer::Port, 40002}, 2, "SYMMETRIC"},
                      PortsCase{{Answer::KeyExchangeThenPort, 40000}, {Answer::Port, 40000}, 1, "ASYMMETRIC"}));

struct UndecidedCase {
  Script first, second;
  int second_connections;
  std::string_view name;
};

TEST_F(NatTypeTest, RepliesThatDoNotDecideStoreNothing) {
  const UndecidedCase cases[] = {
      {{Answer::Port}, {Answer::Silent}, 1, "timeout on the second connection"},
      {{Answer::Silent}, {Answer::Port}, 0, "no reply on the first: no second connection"},
      {{Answer::TwoKeyExchanges}, {Answer::Port}, 0, "two key exchanges count as no reply"},
      {{Answer::Undecodable}, {Answer::Port}, 0, "undecodable frame"},
      {{Answer::OtherKind}, {Answer::Port}, 1, "another kind: the second exchange still runs"},
      {{Answer::Port, 0}, {Answer::Port, 0}, 1, "port 0 is no answer"},
      {{Answer::Port, 40000}, {Answer::Port, -5}, 1, "negative port is no answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    FakeRendezvousServer server(c.first, c.second);
    use_server(server.address());
    std::string error;
    EXPECT_FALSE(run_attempt(&error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(server.connections(0), 1);
    EXPECT_EQ(server.connections(1), c.second_connections);
    EXPECT_EQ(config::get_nat_type(), 0);
  }
  EXPECT_FALSE(logs.contains("Tested nat type"));
}

TEST_F(NatTypeTest, UndecidedAttemptsRetryWithGrowingWaitsWhileNoTypeIsStored) {
  FakeRendezvousServer server({Answer::Port, 40000}, {Answer::Silent});
  use_server(server.address());
  stop_after_waits(3);

  nat::run_nat_test();

  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 3s, 7s}));
  EXPECT_EQ(server.connections(0), 4);
  EXPECT_EQ(config::get_nat_type(), 1);  // what the other writer stored stays
  EXPECT_FALSE(nat::nat_test_running());
}

TEST_F(NatTypeTest, UnreachableServerLogsEachFailureAndWaitsGrowToTheCap) {
  use_server(closed_address());
  stop_after_waits(11);

  nat::run_nat_test();

  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 3s, 7s, 15s, 31s, 63s, 127s, 255s, 300s, 300s, 300s}));
  EXPECT_EQ(logs.count("test nat: "), 12);
  EXPECT_TRUE(logs.contains("libkestrine::common|error|test nat: "));
}

TEST_F(NatTypeTest, AStoredTypeEndsTheThreadAfterAFailedAttempt) {
  config::set_nat_type(1);
  use_server(closed_address());

  nat::run_nat_test();

  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(logs.count("test nat: "), 1);
  EXPECT_EQ(config::get_nat_type(), 1);
}

TEST_F(NatTypeTest, ProxyOrWebSocketStoresSymmetricWithoutConnecting) {
  struct Case {
    std::string_view name;
    std::function<void(NatTypeTest&)> arrange;
  };
  const Case cases[] = {
      {"proxy", [](NatTypeTest&) {
         qvb_common::tcp::set_transport_settings(
             {[] { return std::optional<config::Socks5Server>(config::Socks5Server{"127.0.0.1:1", "", ""}); }, {}});
       }},
      {"websocket", [](NatTypeTest&) { config::set_option("allow-websocket", "Y"); }},
      {"websocket from the main server", [](NatTypeTest&) {
         nat::set_main_server_request([]() -> boost::asio::awaitable<void> {
           config::set_option("allow-websocket", "Y");
           co_return;
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    qvb_common::testing::reset_process_state();
    apply();
    FakeRendezvousServer server({Answer::Port}, {Answer::Port});
    use_server(server.address());
    c.arrange(*this);

    nat::run_nat_test();

    EXPECT_EQ(config::get_nat_type(), 2);
    EXPECT_EQ(server.connections(0), 0);
    EXPECT_EQ(config::get_option("local-ip-addr"), "");
    EXPECT_FALSE(nat::nat_test_running());
    config::set_option("allow-websocket", "");
    config::set_nat_type(0);
  }
}

TEST_F(NatTypeTest, ASecondThreadEndsAtOnceWhileOneIsRetrying) {
  use_server(closed_address());
  std::promise<void> waiting, release;
  auto released = release.get_future();
  on_sleep = [&](std::chrono::seconds) {
    waiting.set_value();
    released.wait();
    config::set_nat_type(1);
  };
  std::thread first([] { nat::run_nat_test(); });
  waiting.get_future().wait();
  EXPECT_TRUE(nat::nat_test_running());

  nat::run_nat_test();  // returns at once: no attempt of its own
  EXPECT_EQ(logs.count("Testing nat ..."), 1);

  release.set_value();
  first.join();
  EXPECT_FALSE(nat::nat_test_running());
}

TEST_F(NatTypeTest, StartsBothThreadsOnlyWhenTheModeChanged) {
  struct Case {
    bool proxy;
    std::string websocket;
    bool was_direct;
    int threads;
  };
  const Case cases[] = {
      {false, "", true, 0},    {false, "", false, 2},    {true, "", false, 0},   {true, "", true, 2},
      {false, "Y", true, 2},   {false, "Y", false, 0},   {false, "y", false, 2}, {false, "YES", false, 2},
      {false, " Y", false, 2},
  };
  int started = 0;
  settings.start_thread = [&](std::function<void()>) { ++started; };
  apply();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.proxy << " '" << c.websocket << "' " << c.was_direct);
    qvb_common::tcp::set_transport_settings(
        {[&] { return c.proxy ? std::optional<config::Socks5Server>({"127.0.0.1:1", "", ""}) : std::nullopt; },
         [&](std::string_view key) { return key == "allow-websocket" ? c.websocket : std::string(); }});
    started = 0;
    nat::test_nat_type(c.was_direct);
    EXPECT_EQ(started, c.threads);
  }
}

TEST(NatTextTest, ElapsedTimeTakesTheLargestFittingUnit) {
  const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
      {0ns, "0ns"},         {999ns, "999ns"},  {1500ns, "1.5µs"},
      {12'250'000ns, "12.25ms"}, {2s, "2s"}, {1'000'000'001ns, "1.000000001s"}, {-5ns, "0ns"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(nat::format_elapsed(in), out);
}

}  // namespace
