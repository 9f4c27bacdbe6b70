#pragma once
// Fake per-user servers for the active-session tests, listening on real Unix sockets under the
// test's own application name: one in a thread of this process (so it runs as root and as this
// executable), one in a forked child that runs as another user. The installed application is a
// bundle in the temp HOME whose main executable links to this test program.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ipc/connection.h"
#include "ipc/send_frame.h"
#include "ipc/tests/ipc_test_env.h"
#include "platform/process.h"
#include "updater/active_sessions.h"

namespace libkestrine::updater::testing {

namespace net = boost::asio;
using namespace std::chrono_literals;

enum class Reply { NoneActive, SomeActive, NoValue, OtherMessage, NotAMessage, Late, Close };

// Serves the socket at `path` from a thread of its own, answering every question with `reply`.
class ThreadUserServer {
 public:
  ThreadUserServer(const std::string& path, Reply reply, std::chrono::milliseconds late = 400ms)
      : reply_(reply), late_(late) {
    const auto dir = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    std::filesystem::remove(path);
    acceptor_.open(net::local::stream_protocol());
    acceptor_.bind(net::local::stream_protocol::endpoint(path));
    acceptor_.listen();
    net::co_spawn(io_, accept_loop(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ThreadUserServer() {
    io_.stop();
    thread_.join();
  }

  int connections() const { return connections_; }
  // Questions received in the expected form: HasNoActiveConns without a value.
  int questions() const { return questions_; }
  // Waits until `n` connections have ended on the server's side; false after five seconds.
  bool wait_served(int n) const {
    for (int i = 0; i < 500 && served_ < n; ++i) std::this_thread::sleep_for(10ms);
    return served_ >= n;
  }

 private:
  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(net::as_tuple(net::use_awaitable));
      if (ec) co_return;
      ++connections_;
      net::co_spawn(io_, serve(ipc::IpcConnection(std::move(socket))), net::detached);
    }
  }

  net::awaitable<void> serve(ipc::IpcConnection connection) {
    struct Served {
      std::atomic<int>& count;
      ~Served() { ++count; }
    } served{served_};
    auto question = co_await connection.next();
    if (!question || !*question) co_return;
    const auto* asked = std::get_if<ipc::kind::HasNoActiveConns>(&**question);
    if (asked && !asked->c) ++questions_;
    switch (reply_) {
      case Reply::NoneActive: co_await connection.send(ipc::kind::HasNoActiveConns{true}); break;
      case Reply::SomeActive: co_await connection.send(ipc::kind::HasNoActiveConns{false}); break;
      case Reply::NoValue: co_await connection.send(ipc::kind::HasNoActiveConns{std::nullopt}); break;
      case Reply::OtherMessage: co_await connection.send(ipc::kind::ControllingSessionCount{0}); break;
      case Reply::NotAMessage: {
        std::vector<std::uint8_t> frame;
        const std::string payload = R"({"t":"HasNoActiveConns","c":"yes"})";
        (void)ipc::frame_encode({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, frame);
        (void)::write(connection.socket().native_handle(), frame.data(), frame.size());
        break;
      }
      case Reply::Late: {
        net::steady_timer timer(io_, late_);
        co_await timer.async_wait(net::as_tuple(net::use_awaitable));
        co_await connection.send(ipc::kind::HasNoActiveConns{true});
        break;
      }
      case Reply::Close: co_return;
    }
    // Held open until the client leaves.
    (void)co_await connection.next();
  }

  Reply reply_;
  std::chrono::milliseconds late_;
  net::io_context io_;
  net::local::stream_protocol::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::atomic<int> questions_{0};
  std::atomic<int> served_{0};
};

class ActiveSessionTest : public ipc::testing::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    applications_ = home() / "Applications";
    install_bundle(applications_, app_);
  }

  // A bundle whose main executable is this test program, reached through a link.
  static void install_bundle(const std::filesystem::path& applications, const std::string& name,
                             std::optional<std::filesystem::path> target = std::nullopt) {
    const auto macos = applications / (name + ".app") / "Contents" / "MacOS";
    std::filesystem::create_directories(macos);
    std::filesystem::create_symlink(target ? *target : this_program(), macos / name);
  }
  static std::filesystem::path this_program() {
    auto exe = platform::current_executable();
    return std::filesystem::canonical(*exe);
  }

  ActiveSessionProbe probe(std::vector<std::uint32_t> uids) const {
    ActiveSessionProbe p;
    p.gui_uids = [uids] { return uids; };
    p.applications_dir = applications_;
    return p;
  }

  // A server running as `uid` in a child process, answering once with `none_active`. The child
  // exits with 0 after it answered, or with 1 when stopped before anybody connected.
  struct ChildServer {
    pid_t pid = -1;
    int stop_fd = -1;
  };
  ChildServer fork_user_server(uid_t uid, bool none_active) {
    const std::string dir = user_dir(uid);
    std::filesystem::create_directories(dir);
    EXPECT_EQ(::chown(dir.c_str(), uid, uid), 0);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    const std::string path = dir + "/ipc";
    std::filesystem::remove(path);
    std::vector<std::uint8_t> answer;
    EXPECT_TRUE(ipc::encode_data_frame(ipc::kind::HasNoActiveConns{none_active}, answer));
    // The stop channel is a socket so that telling a child that already ended (it answered and
    // its client left) is an EPIPE, not a SIGPIPE.
    int ready[2], stop[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop), 0);
    const pid_t pid = fork_child([&]() -> int {
      if (!ipc::testing::drop_to(uid)) return 10;
      ::prctl(PR_SET_DUMPABLE, 1);  // so that root may read which program it runs
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0)
        return 11;
      if (::write(ready[1], "r", 1) != 1) return 12;
      pollfd waits[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(waits, 2, 20000) <= 0 || !(waits[0].revents & POLLIN)) return 1;
      const int client = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      if (client < 0 || ::read(client, buffer, sizeof(buffer)) <= 0) return 13;
      if (::write(client, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return 14;
      while (::read(client, buffer, sizeof(buffer)) > 0) {
      }
      return 0;
    });
    ::close(ready[1]);
    ::close(stop[0]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child server did not start";
    ::close(ready[0]);
    return {pid, stop[1]};
  }
  // Stops the child if nobody came and returns its exit status.
  int finish(ChildServer child) {
    (void)::send(child.stop_fd, "s", 1, MSG_NOSIGNAL);
    ::close(child.stop_fd);
    return reap(child.pid);
  }

  std::filesystem::path applications_;
};

}  // namespace libkestrine::updater::testing
