// New options or proxy settings on a user's channel start the NAT test, whose thread first asks
// the user's main IPC server (one of the test's, on its own thread) for its proxy settings and
// allow-websocket; a reply replaces the local values before the test decides.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "ipc/listener.h"
#include "ipc/side_effects.h"
#include "ipc_server_fixture.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/nat/nat_probe_settings.h"
#include "qvb_common/nat/nat_test.h"
#include "support/closed_port.h"

namespace libkestrine::ipc {
namespace {

using namespace std::chrono_literals;
namespace nat = qvb_common::nat;
using qvb_common::config::Socks5Server;
using testing::config_value_of;
namespace config = qvb_common::config;

// The channel the handler under test serves: a user's channel other than the main one, which the
// test's own main server holds.
constexpr std::string_view kUserChannel = "_cm";

class NatMainServerTest : public testing::IpcServerTest {
 protected:
  void SetUp() override {
    IpcServerTest::SetUp();
    nat::NatProbeSettings settings;
    settings.connect_timeout_ms = 2000;
    settings.read_timeout_ms = 300;
    // The threads are run by the test; the retry wait stores a type, as another run would.
    settings.start_thread = [this](std::function<void()> body) {
      std::lock_guard lock(mutex_);
      started_.push_back(std::move(body));
    };
    settings.sleep = [this](std::chrono::seconds wait) {
      std::lock_guard lock(mutex_);
      waits_.push_back(wait);
      config::set_nat_type(1);
    };
    nat::set_nat_probe_settings(settings);
    config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(qvb_test::closed_port()));
  }
  void TearDown() override {
    main_io_.stop();
    if (main_thread_.joinable()) main_thread_.join();
    IpcServerTest::TearDown();
  }

  // The main channel's server: answers the first message of each connection with `reply`, or
  // never answers when there is none.
  void serve_main(std::optional<Data> reply) {
    std::promise<bool> listening;
    auto ready = listening.get_future();
    net::co_spawn(
        main_io_,
        [](std::promise<bool>& up, std::optional<Data> answer) -> net::awaitable<void> {
          auto listener = co_await new_ipc_listener("");
          up.set_value(listener.has_value());
          if (!listener) co_return;
          std::vector<IpcConnection> held;
          while (true) {
            auto connection = co_await listener->accept();
            if (!connection) co_return;
            auto request = co_await ipc_next(*connection);
            if (answer && request && *request && std::holds_alternative<kind::SocksWs>(**request))
              co_await ipc_send(*connection, *answer);
            held.push_back(std::move(*connection));
          }
        }(listening, std::move(reply)),
        net::detached);
    main_thread_ = std::thread([this] { main_io_.run(); });
    ASSERT_TRUE(ready.get());
  }

  // Sends `message` through the handler of the user's channel (new options are answered, a proxy
  // is not); the answer to a read sent after it shows that its handling, the start of the NAT
  // test included, is over.
  void through_the_handler(const Data& message) {
    serve(std::string(kUserChannel));
    auto connection = connect(kUserChannel);
    send(connection, message);
    if (std::holds_alternative<kind::Options>(message)) {
      const auto answer = next(connection);
      ASSERT_TRUE(answer && *answer && std::holds_alternative<kind::Options>(**answer));
    }
    (void)config_value_of(ask(connection, testing::config_read("probe")), "probe");
  }

  // Runs the NAT-test thread the handler started (the second thread, after the IPv6 probe).
  void run_started_nat_test() {
    std::function<void()> body;
    {
      std::lock_guard lock(mutex_);
      ASSERT_EQ(started_.size(), 2u) << "the handler did not start the NAT test";
      body = started_[1];
    }
    body();
  }

  std::vector<std::chrono::seconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  net::io_context main_io_;
  std::thread main_thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> started_;
  std::vector<std::chrono::seconds> waits_;
};

// The local options with `key` set to `value`, as an Options message.
Data options_with(std::string key, std::string value) {
  const auto current = config::get_options();
  std::unordered_map<std::string, std::string> options(current.begin(), current.end());
  options[std::move(key)] = std::move(value);
  return kind::Options{std::move(options)};
}

const Socks5Server kMainProxy{"127.0.0.1:1080", "user", "pass"};

struct AnswerCase {
  std::string_view name;
  std::function<void()> leave_direct_mode;  // the local settings before the message
  std::function<Data()> message;            // switches them to the direct mode
  std::optional<Socks5Server> main_socks;
  std::string main_allow_websocket;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class NatMainServerAnswerTest : public NatMainServerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(NatMainServerAnswerTest, TheMainServersSettingsAreStoredAndDecideBeforeAnyProbe) {
  const auto& c = GetParam();
  c.leave_direct_mode();
  serve_main(kind::SocksWs{std::pair{c.main_socks, c.main_allow_websocket}});

  through_the_handler(c.message());
  ASSERT_TRUE(uses_direct_transport());
  run_started_nat_test();

  EXPECT_EQ(config::get_socks(), c.main_socks);
  EXPECT_EQ(config::get_option("allow-websocket"), c.main_allow_websocket);
  EXPECT_EQ(config::get_nat_type(), 2);
  EXPECT_TRUE(waits().empty()) << "the rendezvous server was probed";
  EXPECT_FALSE(nat::nat_test_running());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NatMainServerAnswerTest,
    ::testing::Values(
        AnswerCase{"OptionsAnsweredWithAProxy", [] { config::set_option("allow-websocket", "Y"); },
                   [] { return options_with("allow-websocket", "N"); }, kMainProxy, "N"},
        AnswerCase{"SocksAnsweredWithWebSocket",
                   [] { ASSERT_TRUE(config::set_socks(Socks5Server{"10.0.0.1:1080", "", ""})); },
                   [] { return Data(kind::Socks{Socks5Server{}}); }, std::nullopt, "Y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NatMainServerTest, AMainServerThatDoesNotAnswerLeavesTheLocalSettingsToDecide) {
  config::set_option("allow-websocket", "Y");
  serve_main(std::nullopt);
  through_the_handler(options_with("allow-websocket", ""));

  const auto started = std::chrono::steady_clock::now();
  run_started_nat_test();

  // The request gave up after its second; the direct mode then probed the rendezvous server
  // (refused here) and waited once before a retry.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(config::get_socks(), std::nullopt);
  EXPECT_EQ(config::get_option("allow-websocket"), "");
  EXPECT_EQ(waits(), std::vector<std::chrono::seconds>{1s});
  EXPECT_EQ(config::get_nat_type(), 1);
}

}  // namespace
}  // namespace libkestrine::ipc
