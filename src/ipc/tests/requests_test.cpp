#include <gtest/gtest.h>

#include "ipc/listener.h"
#include "ipc/requests.h"
#include "ipc/send_frame.h"
#include "ipc_test_env.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"

namespace libkestrine::ipc {
namespace {

using qvb_common::config::get_option;
using qvb_common::config::OptionValues;
using qvb_common::config::Socks5Server;
using testing::kNobody;

constexpr uint64_t kShortLimit = 100;

class MainChannelRequestTest : public testing::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    qvb_common::config::set_option("local-only", "kept");
  }

  // A main-channel server that answers the first message of each connection with `reply`, or
  // never answers when there is none.
  void serve(std::optional<Data> reply) {
    auto listener = run(new_ipc_listener(""));
    ASSERT_TRUE(listener);
    listener_.emplace(std::move(*listener));
    spawn([](IpcListener& l, std::optional<Data> answer) -> net::awaitable<void> {
      std::vector<IpcConnection> held;
      while (true) {
        auto connection = co_await l.accept();
        if (!connection) co_return;
        auto request = co_await ipc_next(*connection);
        if (answer && request) co_await ipc_send(*connection, *answer);
        held.push_back(std::move(*connection));
      }
    }(*listener_, std::move(reply)));
  }

  // A server in a forked child that binds in root's genuine folder, then listens and answers as
  // `uid`: the kernel reports the listening uid to clients.
  void serve_from_child_as(uid_t uid, const Data& reply) {
    ASSERT_EQ(::mkdir(user_dir().c_str(), 0700), 0);
    const std::string path = user_dir() + "/ipc";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encode_data_frame(reply, bytes));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    fork_child([&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
      ::chmod(path.c_str(), 0666);
      if (!testing::drop_to(uid) || ::listen(fd, 8) != 0) return 2;
      (void)!::write(ready[1], "k", 1);
      while (true) {
        const int client = ::accept(fd, nullptr, nullptr);
        char request[512];
        if (client < 0 || ::read(client, request, sizeof(request)) <= 0) continue;
        (void)!::write(client, bytes.data(), bytes.size());
      }
    });
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }

  static Data options_reply() {
    return kind::Options{std::unordered_map<std::string, std::string>{{"from-server", "Y"}}};
  }

  std::optional<IpcListener> listener_;
};

TEST_F(MainChannelRequestTest, AnsweredOptionsAreStoredAndReturned) {
  serve(options_reply());
  const auto options = run(request_options(kShortLimit));
  EXPECT_EQ(options, (OptionValues{{"from-server", "Y"}}));
  EXPECT_EQ(get_option("from-server"), "Y");
  EXPECT_EQ(get_option("local-only"), "");
}

TEST_F(MainChannelRequestTest, OptionsFallBackToTheLocalMapAndStoreNothing) {
  struct Case {
    std::string name;
    std::function<void()> start;
  } cases[] = {
      {"nothing listens", [] {}},
      {"server never answers", [&] { serve(std::nullopt); }},
      {"another kind answers", [&] { serve(kind::Close{}); }},
      {"options without a map", [&] { serve(kind::Options{}); }},
      {"server runs as another user", [&] { serve_from_child_as(kNobody, options_reply()); }},
      {"folder of another user", [&] {
         serve(options_reply());
         ASSERT_EQ(::chown(user_dir().c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.start();
    const auto started = std::chrono::steady_clock::now();
    const auto options = run(request_options(kShortLimit));
    // Each wait is bounded by the short limit, far below the default second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(options, qvb_common::config::get_options());
    EXPECT_EQ(get_option("local-only"), "kept");
    EXPECT_EQ(get_option("from-server"), "");
    // Next case from a clean slate.
    listener_.reset();
    std::error_code ec;
    std::filesystem::remove_all(user_dir(), ec);
  }
}

TEST_F(MainChannelRequestTest, AnsweredProxySettingsAreStoredEvenWhenAbsent) {
  const Socks5Server proxy{"127.0.0.1:1080", "user", "pass"};
  qvb_common::config::set_option("allow-websocket", "N");
  {
    serve(kind::SocksWs{std::pair{std::optional(proxy), std::string("Y")}});
    const auto [socks, websocket] = run(request_socks_ws(kShortLimit));
    EXPECT_EQ(socks, proxy);
    EXPECT_EQ(websocket, "Y");
    EXPECT_EQ(qvb_common::config::get_socks(), proxy);
    EXPECT_EQ(get_option("allow-websocket"), "Y");
    listener_.reset();
  }
  serve(kind::SocksWs{std::pair{std::optional<Socks5Server>(), std::string("N")}});
  const auto [socks, websocket] = run(request_socks_ws(kShortLimit));
  EXPECT_EQ(socks, std::nullopt);
  EXPECT_EQ(websocket, "N");
  EXPECT_EQ(get_option("allow-websocket"), "N");
}

TEST_F(MainChannelRequestTest, ProxySettingsFallBackWhenTheWrongPeerAnswers) {
  const Socks5Server local{"10.0.0.1:1080", "", ""};
  ASSERT_TRUE(qvb_common::config::set_socks(local));
  serve_from_child_as(kNobody, kind::SocksWs{std::pair{std::optional(Socks5Server{"evil:1", "", ""}), std::string("Y")}});
  const auto [socks, websocket] = run(request_socks_ws(kShortLimit));
  EXPECT_EQ(socks, local);
  EXPECT_EQ(websocket, "");
  EXPECT_EQ(qvb_common::config::get_socks(), local);
  EXPECT_EQ(get_option("allow-websocket"), "");
}

}  // namespace
}  // namespace libkestrine::ipc
