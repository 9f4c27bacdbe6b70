#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "ipc/connection.h"
#include "ipc/listener.h"
#include "ipc/send_frame.h"
#include "ipc_test_env.h"

namespace libkestrine::ipc {
namespace {

using qvb_common::IoErrorKind;

std::string frame(std::string_view payload) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(frame_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), out));
  return std::string(out.begin(), out.end());
}

class IpcConnectionTest : public testing::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UnixSocket socket(io_);
    socket.assign(net::local::stream_protocol(), fds[0]);
    connection_.emplace(std::move(socket));
    peer_ = fds[1];
  }
  void TearDown() override {
    connection_.reset();
    if (peer_ >= 0) ::close(peer_);
    IpcTest::TearDown();
  }
  void peer_writes(std::string_view bytes) { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void peer_closes() {
    ::close(peer_);
    peer_ = -1;
  }
  std::string peer_reads() {
    std::string out(256, '\0');
    const ssize_t n = ::recv(peer_, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  std::optional<IpcConnection> connection_;
  int peer_ = -1;
};

TEST_F(IpcConnectionTest, SendingCloseWritesOneFrameWithTheTagOnly) {
  ASSERT_TRUE(run(ipc_send(*connection_, kind::Close{})));
  EXPECT_EQ(peer_reads(), std::string("\x34") + R"({"t":"Close"})");
  EXPECT_EQ(connection_->pending(), 0u);
}

TEST_F(IpcConnectionTest, FramesThatAreNoMessageYieldNothingAndTheConnectionGoesOn) {
  struct Case {
    std::string payload;
    std::optional<std::string> kind;  // the message read, or nothing
  } cases[] = {
      {"{}", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"t":"Close"}  )", "Close"},
      {R"({"t":"Close"}x)", std::nullopt},
      {R"({"t":"NoSuchKind"})", std::nullopt},
      {"{\"t\":\"Theme\",\"c\":\"\xff\"}", std::nullopt},
      {R"(["Theme","dark"])", "Theme"},
      {"", std::nullopt},
  };
  std::string all;
  for (const auto& c : cases) all += frame(c.payload);
  peer_writes(all);
  for (const auto& c : cases) {
    auto message = run(ipc_next(*connection_));
    ASSERT_TRUE(message) << c.payload << ": " << message.error().text;
    ASSERT_EQ(message->has_value(), c.kind.has_value()) << c.payload;
    if (c.kind) {
      EXPECT_EQ(data_kind_name(**message), *c.kind);
    }
  }
}

// A frame whose content would take more than a message may hold decodes to nothing, like any
// unreadable frame, and the next frame on the connection is read.
TEST_F(IpcConnectionTest, FrameOverTheDecodeBudgetYieldsNothingAndTheConnectionGoesOn) {
  std::string arrays = "[]";
  while (arrays.size() < (size_t{3} << 20)) arrays += ",[]";
  const std::string frames =
      frame(R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":[)" + arrays + "]}]}") +
      frame(R"({"t":"Close"})");
  std::thread writer([&] { peer_writes(frames); });
  auto over = run(ipc_next(*connection_));
  auto next = run(ipc_next(*connection_));
  writer.join();
  ASSERT_TRUE(over) << over.error().text;
  EXPECT_FALSE(over->has_value());
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ(data_kind_name(**next), "Close");
}

TEST_F(IpcConnectionTest, EndOfInputInsideAFrameIsReportedBeforeTheReset) {
  const std::string whole = frame(R"({"t":"Close"})");
  peer_writes(whole + whole.substr(0, 5));
  peer_closes();
  auto first = run(ipc_next(*connection_));
  ASSERT_TRUE(first && *first);
  auto second = run(ipc_next(*connection_));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "bytes remaining on stream");
  auto third = run(ipc_next(*connection_));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().text, "reset by the peer");
  EXPECT_EQ(third.error().kind, IoErrorKind::ConnectionReset);
}

TEST_F(IpcConnectionTest, TimedOutReadKeepsWhatArrivedForTheNextRead) {
  const std::string whole = frame(R"({"t":"Theme","c":"dark"})");
  peer_writes(whole.substr(0, 7));
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = run(ipc_next_timeout(*connection_, 50));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, IoErrorKind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  peer_writes(whole.substr(7));
  auto message = run(ipc_next_timeout(*connection_, 1000));
  ASSERT_TRUE(message && *message);
  EXPECT_EQ(std::get<kind::Theme>(**message).c, "dark");
}

TEST_F(IpcConnectionTest, FailedSendKeepsTheFrameQueuedAndReportsTheSystemError) {
  peer_closes();
  auto sent = run(ipc_send(*connection_, kind::Close{}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, IoErrorKind::BrokenPipe);
  EXPECT_EQ(connection_->pending(), 14u);
}

// Below the high-water mark a send appends its frame and then flushes; at the mark it flushes
// first, so a failed flush leaves the new frame out of what stays pending.
TEST_F(IpcConnectionTest, PendingOutputAtTheHighWaterMarkIsFlushedBeforeTheNextFrameIsQueued) {
  struct Case {
    std::string label;
    std::size_t theme_length;  // of the first, failed send, which leaves its frame pending
    bool close_queued;         // whether the second send's frame joins it
  } cases[] = {
      {"below", 100, true},
      {"at or above", kPendingHighWater, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::close(fds[1]);
    UnixSocket socket(io_);
    socket.assign(net::local::stream_protocol(), fds[0]);
    IpcConnection connection(std::move(socket));
    ASSERT_FALSE(run(ipc_send(connection, kind::Theme{std::string(c.theme_length, 'd')})));
    const std::size_t left = connection.pending();
    ASSERT_EQ(left >= kPendingHighWater, !c.close_queued);
    auto sent = run(ipc_send(connection, kind::Close{}));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, IoErrorKind::BrokenPipe);
    EXPECT_EQ(connection.pending(), left + (c.close_queued ? 14u : 0u));
  }
}

// A frame larger than the socket's buffer: the send waits while the buffer is full and completes
// once the reader has taken all of it.
TEST_F(IpcConnectionTest, SendWaitsWhileTheSocketBufferIsFull) {
  int small = 4096;
  ASSERT_EQ(::setsockopt(connection_->socket().native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const kind::Theme big{std::string(1 << 20, 'd')};
  std::vector<uint8_t> expected;
  ASSERT_TRUE(encode_data_frame(big, expected));

  std::string received;
  std::thread reader([&] {
    std::string chunk(65536, '\0');
    while (received.size() < expected.size()) {
      const ssize_t n = ::read(peer_, chunk.data(), chunk.size());
      if (n <= 0) break;
      received.append(chunk.data(), static_cast<std::size_t>(n));
    }
  });
  auto sent = run(ipc_send(*connection_, big));
  reader.join();
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_EQ(connection_->pending(), 0u);
  EXPECT_EQ(received, std::string(expected.begin(), expected.end()));
}

class IpcConnectTest : public testing::IpcTest {};

TEST_F(IpcConnectTest, ConnectFailuresCarryTheSystemErrorOrTheTimeOut) {
  auto missing = run(connect_ipc_with_timeout((home() / "nothing").string(), 1000));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

  auto too_long = run(connect_ipc_with_timeout("/tmp/" + std::string(200, 'a'), 1000));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, IoErrorKind::InvalidInput);

  // A server whose backlog is full leaves a connect pending until the limit passes.
  const std::string path = (home() / "full").string();
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  std::vector<int> clients;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    clients.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) break;
  }
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = run(connect_ipc_with_timeout(path, 100));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, IoErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (int fd : clients) ::close(fd);
  ::close(server);
}

TEST_F(IpcConnectTest, ClientRefusesAFolderItDoesNotTrust) {
  auto listener = run(new_ipc_listener(""));
  ASSERT_TRUE(listener);
  ASSERT_TRUE(run(ipc_connect(1000, "")));

  ASSERT_EQ(::chmod(user_dir().c_str(), 0755), 0);
  auto loose = run(ipc_connect(1000, ""));
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().text, "untrusted ipc socket dir: dir=" + user_dir() + ", expected uid 0 mode 700, got uid 0 mode 755");

  ASSERT_EQ(::chmod(user_dir().c_str(), 0700), 0);
  ASSERT_EQ(::chown(user_dir().c_str(), testing::kNobody, 0), 0);
  auto foreign = run(ipc_connect(1000, ""));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, IoErrorKind::PermissionDenied);
}

TEST_F(IpcConnectTest, RootReachesTheMainChannelOfTheUserRunningTheServer) {
  // With the switch off a root client goes to its own folder, whatever runs.
  auto own = run(new_ipc_listener(""));
  ASSERT_TRUE(own);
  ASSERT_TRUE(run(ipc_connect(1000, "")));
  {
    PreferUserServerSocket prefer;
    EXPECT_TRUE(prefer_user_server_socket());
    // No "--server" process of this executable runs and the console is root's: root's own
    // channel is the user's.
    console_owned_by(0);
    EXPECT_TRUE(run(ipc_connect(1000, "")));
    platform::set_console_device((home() / "none").string());
    auto none = run(ipc_connect(1000, ""));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, kNoServerProcess);
  }
  EXPECT_FALSE(prefer_user_server_socket());
}

class UserServerSelectionTest : public testing::IpcTest {};

TEST_F(UserServerSelectionTest, PicksTheOnlyUserOrTheConsoleUserAmongSeveral) {
  const auto own_path = home() / "bin" / "Kestrine";
  std::filesystem::create_directories(own_path.parent_path());
  std::ofstream(own_path) << "x";
  std::ofstream(home() / "bin" / "Other") << "y";
  std::filesystem::create_symlink(own_path, home() / "alias");
  const std::string own = std::filesystem::canonical(own_path).string();
  const std::string alias = (home() / "alias").string();
  const std::string other = (home() / "bin" / "Other").string();
  using Entry = platform::ProcessEntry;
  const Entry self{10, {own, "--server"}, own, 0u};

  struct Case {
    std::string name;
    std::vector<Entry> processes;
    std::optional<uint32_t> console;
    qvb_common::Result<uint32_t, std::string> expected;
  } cases[] = {
      {"one user", {self, {11, {own, "--server"}, alias, 501u}, {12, {own, "--server"}, own, 501u}}, 502u, 501u},
      {"none: console user", {self, {11, {own, "--tray"}, own, 501u}}, 502u, 502u},
      {"none and no console", {self}, std::nullopt, qvb_common::fail(std::string(kNoServerProcess))},
      {"several: console among them", {{11, {own, "--server"}, own, 501u}, {12, {own, "--server"}, own, 502u}}, 502u, 502u},
      {"several: console elsewhere", {{11, {own, "--server"}, own, 501u}, {12, {own, "--server"}, own, 502u}}, 503u,
       qvb_common::fail(std::string(kMultipleServerProcesses))},
      {"several: no console", {{11, {own, "--server"}, own, 501u}, {12, {own, "--server"}, own, 502u}}, std::nullopt,
       qvb_common::fail(std::string(kMultipleServerProcesses))},
      {"another executable ignored", {{11, {other, "--server"}, other, 501u}, {12, {own, "--server"}, own, 502u}}, 0u, 502u},
      {"unknown executable ignored", {{11, {own, "--server"}, std::nullopt, 501u}}, 503u, 503u},
      {"owner unknown", {{11, {own, "--server"}, own, std::nullopt}}, 0u, qvb_common::fail(std::string(kServerUidUnreadable))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_user_server_uid(c.processes, 10, own, c.console), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace libkestrine::ipc
