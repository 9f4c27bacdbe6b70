#include "ipc/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <nlohmann/json.hpp>

#include "ipc/handler.h"
#include "ipc/send_frame.h"
#include "ipc_server_fixture.h"
#include "ipc_test_env.h"
#include "platform/peer_credentials.h"
#include "qvb_common/config/config.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/permanent_password.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "trusted_devices/authority.h"

namespace libkestrine::ipc {
namespace {

namespace config = qvb_common::config;
using namespace libkestrine::ipc::testing;

TEST_F(IpcServerTest, ProtectedChannelServesRepeatedSyncRequestsOnOneConnection) {
  serve("_service");
  auto connection = connect("_service");
  for (int round = 0; round < 2; ++round) {
    auto reply = ask(connection, kind::SyncConfig{});
    ASSERT_TRUE(reply && *reply) << round;
    auto* sync = std::get_if<kind::SyncConfig>(&**reply);
    ASSERT_NE(sync, nullptr) << data_kind_name(**reply);
    ASSERT_TRUE(sync->c.has_value());
    EXPECT_EQ(sync->c->config.id, config::get_config().id);
  }
}

TEST_F(IpcServerTest, ProtectedChannelClosesOnAnyOtherKindAfterAWarning) {
  struct Case {
    Data message;
    std::string kind;
  };
  const Case cases[] = {
      {kind::Options{}, "Discriminant(11)"},
      {kind::Login{}, "Discriminant(0)"},
      {kind::Close{}, "Discriminant(7)"},
      {config_read("id"), "Discriminant(10)"},
  };
  serve("_service");
  for (const auto& c : cases) {
    logs.clear();
    auto connection = connect("_service");
    auto first = ask(connection, kind::SyncConfig{});
    ASSERT_TRUE(first && *first && std::holds_alternative<kind::SyncConfig>(**first)) << c.kind;
    send(connection, c.message);
    EXPECT_TRUE(closed(next(connection))) << c.kind;
    EXPECT_TRUE(logs.contains(std::string(kRejectedNonSync) + "postfix=_service, data_kind=" + c.kind +
                              ", peer_uid=Some(" + std::to_string(::geteuid()) + ")"))
        << c.kind;
  }
}

TEST_F(IpcServerTest, UnreadableFrameClosesTheProtectedChannelSilentlyAndIsSkippedElsewhere) {
  for (const std::string postfix : {"_service", ""}) {
    serve(postfix);
    logs.clear();
    auto connection = connect(postfix);
    send_raw_frame(connection, "this is not a message");
    if (postfix == "_service") {
      // The channel closes at the unreadable frame, so a message sent after it may find the
      // connection gone already: what comes next on it is the close, and nothing answers.
      EXPECT_TRUE(closed(next(connection)));
      EXPECT_FALSE(logs.contains(kRejectedNonSync));
    } else {
      auto reply = ask(connection, kind::SyncConfig{});
      ASSERT_TRUE(reply && *reply);
      EXPECT_TRUE(std::holds_alternative<kind::SyncConfig>(**reply));
    }
  }
}

TEST_F(IpcServerTest, OnlyTheExactProtectedPostfixFiltersKinds) {
  // "_uinput_..." is service-scoped (admission) but serves every kind; near names are neither.
  for (const std::string postfix : {"_uinput_", "_uinput_x", "_servic", "_services"}) {
    serve(postfix);
    auto connection = connect(postfix);
    auto reply = ask(connection, config_read("no-such-name"));
    EXPECT_EQ(config_value_of(reply, "no-such-name"), std::nullopt) << postfix;
  }
  EXPECT_EQ(config::ipc_socket_dir(::geteuid(), "_uinput_x"), service_dir());
  EXPECT_FALSE(logs.contains(kRejectedNonSync));
}

TEST_F(IpcServerTest, PeerThatClosesEndsItsTaskWithOneTraceLine) {
  serve("_service");
  {
    auto connection = connect("_service");
    ASSERT_TRUE(ask(connection, kind::SyncConfig{}));
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!logs.contains("ipc '_service' connection closed: reset by the peer") &&
         std::chrono::steady_clock::now() < give_up) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(logs.count("ipc '_service' connection closed: reset by the peer"), 1);
}

TEST_F(IpcServerTest, OutOfDescriptorsTheAcceptLoopPausesAndThenServesTheWaitingClient) {
  if (kDescriptorFillingBreaksTheSanitizer) GTEST_SKIP() << "fills the descriptor table, which UBSan needs";
  serve("");
  auto first = connect("");
  // The waiting client's socket is made while there are descriptors; connecting takes none.
  const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(raw, 0);
  UnixSocket waiting(io_);
  waiting.assign(net::local::stream_protocol(), raw);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, config::ipc_socket_path("").c_str(), sizeof(address.sun_path) - 1);
  // The accept loop tells this error apart from others.
  const boost::system::error_code accept_error(EMFILE, boost::system::system_category());
  EXPECT_TRUE(std::error_code(accept_error) == std::errc::too_many_files_open);
  {
    DescriptorFiller filler;
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
  }
  // One line per pause of 100 ms at most; without the pause it would be thousands.
  const int failures = logs.count("Couldn't get client: Too many open files");
  EXPECT_GE(failures, 1);
  EXPECT_LE(failures, 10);
  // With descriptors free again the client that waited is served, and so is the first.
  IpcConnection served(std::move(waiting));
  EXPECT_EQ(config_value_of(ask(served, config_read("x")), "x"), std::nullopt);
  EXPECT_EQ(config_value_of(ask(first, config_read("x")), "x"), std::nullopt);
}

TEST_F(IpcServerTest, SecondServerOfAPostfixFailsWithTheBindError) {
  serve("");
  auto connection = connect("");
  serve("");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!failure_ && std::chrono::steady_clock::now() < give_up) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(failure_);
  EXPECT_EQ(failure_->kind, qvb_common::IoErrorKind::AddrInUse) << failure_->text;
  // The first server is still serving.
  EXPECT_EQ(config_value_of(ask(connection, config_read("x")), "x"), std::nullopt);
}


TEST_F(IpcHandlerTest, ReadsAnswerTheTableAndNothingForOtherNames) {
  config::set_key_confirmed(false);
  const std::string id = config::get_id();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(read("id"), id);
  EXPECT_EQ(read("salt"), config::get_salt());
  EXPECT_EQ(read("ID"), std::nullopt);
  EXPECT_EQ(read("fingerprint"), std::nullopt);
  EXPECT_EQ(read("voice-call-input"), std::nullopt);
  EXPECT_EQ(read("permanent-password-set"), "N");
  // The test's own application name makes this a custom client.
  EXPECT_EQ(read("hide_cm"), config::is_hide_cm_allowed() ? "true" : "false");
  EXPECT_EQ(read("temporary-password"), config::get_temporary_password());

  const auto servers = read("rendezvous_server");
  ASSERT_TRUE(servers);
  const auto list = read("rendezvous_servers");
  ASSERT_TRUE(list);
  EXPECT_EQ(*servers, config::get_rendezvous_server() + "," + *list);

  config::set_key_confirmed(true);
  const auto fingerprint = read("fingerprint");
  ASSERT_TRUE(fingerprint);
  EXPECT_TRUE(std::regex_match(*fingerprint, std::regex("[0-9a-f]{4}( [0-9a-f]{4}){15}"))) << *fingerprint;
}

TEST_F(IpcHandlerTest, FingerprintGroupsTheKeyInFours) {
  std::string key(32, '\0');
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i * 8);
  const std::string text = key_fingerprint(key);
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(text.substr(0, 15), "0008 1018 2028 ");
  EXPECT_EQ(text.substr(75), "f0f8");
}

TEST_F(IpcHandlerTest, IdWrites) {
  const std::string before = config::get_id();
  expect_no_answer(config_write("id", ""));
  EXPECT_TRUE(logs.contains(kIgnoringEmptyId));
  EXPECT_FALSE(logs.contains("id updated"));
  EXPECT_EQ(config::get_id(), before);

  config::set_key_confirmed(true);
  expect_no_answer(config_write("id", "123456789"));
  EXPECT_EQ(config::get_id(), "123456789");
  EXPECT_FALSE(config::get_key_confirmed());
  EXPECT_TRUE(logs.contains("id updated"));
}

// Whether the stored permanent password is `candidate`, as the grants' password verifier sees it.
bool server_test_password_is(std::string_view candidate) {
  auto [stored, salt] = config::get_permanent_password_storage_and_salt();
  const auto verifier = trusted_devices::password_verifier({std::move(stored), salt}, false);
  const auto typed = config::salted_sha256(candidate, verifier.salt);
  return verifier.verifier &&
         std::equal(verifier.verifier->begin(), verifier.verifier->end(), typed.begin(), typed.end());
}

TEST_F(IpcHandlerTest, PermanentPasswordWriteAlwaysAnswers) {
  EXPECT_EQ(config_value_of(ask(config_write("permanent-password", "Correct-Horse-7")), "permanent-password"), "Y");
  EXPECT_TRUE(logs.contains("permanent-password updated"));
  EXPECT_EQ(read("permanent-password-set"), "Y");
  EXPECT_TRUE(server_test_password_is("Correct-Horse-7"));
  const auto storage = read("permanent-password-storage-and-salt");
  ASSERT_TRUE(storage);
  const auto [stored, salt] = config::get_permanent_password_storage_and_salt();
  EXPECT_EQ(*storage, stored + "\n" + salt);

  logs.clear();
  config::route_custom_client_settings(
      nlohmann::json{{"override-settings", {{"disable-change-permanent-password", "Y"}}}});
  ASSERT_TRUE(config::is_disable_change_permanent_password());
  EXPECT_EQ(config_value_of(ask(config_write("permanent-password", "Other-Horse-8")), "permanent-password"), "N");
  EXPECT_TRUE(logs.contains(kPasswordChangeDisabled));
  EXPECT_FALSE(logs.contains("permanent-password updated"));
  EXPECT_TRUE(server_test_password_is("Correct-Horse-7"));
}

// One byte with room for two descriptors beside it, as sent or received over a Unix socket.
struct TwoDescriptorsMessage {
  char byte = 'p';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr header{};

  TwoDescriptorsMessage() {
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  // The header points into the object itself.
  TwoDescriptorsMessage(const TwoDescriptorsMessage&) = delete;
  TwoDescriptorsMessage& operator=(const TwoDescriptorsMessage&) = delete;
};

class SecretsOnMainChannelTest : public IpcHandlerTest {
 protected:
  // A connection of user `uid` to the main channel's connection loop. A child running as `uid`
  // makes a socket pair, so the kernel names that uid as the peer of either end, and hands both
  // ends over; one is served like an accepted connection, the other is returned.
  std::optional<IpcConnection> connect_as(uid_t uid) {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return std::nullopt;
    const pid_t child = fork_child([&] {
      if (!drop_to(uid)) return 1;
      int ends[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 2;
      TwoDescriptorsMessage message;
      cmsghdr* rights = CMSG_FIRSTHDR(&message.header);
      rights->cmsg_level = SOL_SOCKET;
      rights->cmsg_type = SCM_RIGHTS;
      rights->cmsg_len = CMSG_LEN(sizeof ends);
      std::memcpy(CMSG_DATA(rights), ends, sizeof ends);
      return ::sendmsg(channel[1], &message.header, 0) == 1 ? 0 : 3;
    });
    ::close(channel[1]);
    TwoDescriptorsMessage message;
    const ssize_t n = ::recvmsg(channel[0], &message.header, MSG_CMSG_CLOEXEC);
    ::close(channel[0]);
    EXPECT_EQ(reap(child), 0);
    int ends[2] = {-1, -1};
    const cmsghdr* rights = n == 1 ? CMSG_FIRSTHDR(&message.header) : nullptr;
    if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS || rights->cmsg_len != CMSG_LEN(sizeof ends)) {
      return std::nullopt;
    }
    std::memcpy(ends, CMSG_DATA(rights), sizeof ends);
    UnixSocket server_end(io_), client_end(io_);
    server_end.assign(net::local::stream_protocol(), ends[0]);
    client_end.assign(net::local::stream_protocol(), ends[1]);
    spawn(serve_ipc_connection(IpcConnection(std::move(server_end)), ""));
    return IpcConnection(std::move(client_end));
  }
};

TEST_F(SecretsOnMainChannelTest, OnlyTheOwnerOrRootIsAnsweredThePasswordsAndTheKey) {
  ASSERT_EQ(config_value_of(ask(config_write("permanent-password", "Correct-Horse-7")), "permanent-password"), "Y");
  config::set_key_confirmed(true);
  auto stranger = connect_as(kNobody);
  ASSERT_TRUE(stranger);
  ASSERT_EQ(platform::peer_credentials(stranger->socket().native_handle()).uid, kNobody);

  for (const std::string name : {"temporary-password", "permanent-password-storage-and-salt"}) {
    const auto own = read(name);
    ASSERT_TRUE(own) << name;
    EXPECT_FALSE(own->empty()) << name;
    EXPECT_EQ(config_value_of(IpcServerTest::ask(*stranger, config_read(name)), name), std::nullopt) << name;
  }

  const auto key_of = [](const Reply& reply) -> std::optional<kind::ConfirmedKey::Content> {
    if (!reply || !*reply || !std::holds_alternative<kind::ConfirmedKey>(**reply)) return std::nullopt;
    return std::get<kind::ConfirmedKey>(**reply).c;
  };
  const auto own_key = key_of(ask(kind::ConfirmedKey{}));
  ASSERT_TRUE(own_key && *own_key);
  EXPECT_EQ((*own_key)->first.size(), 64u);
  const auto their_key = key_of(IpcServerTest::ask(*stranger, kind::ConfirmedKey{}));
  ASSERT_TRUE(their_key);
  EXPECT_FALSE(their_key->has_value());

  // The same connection is answered what is no secret.
  EXPECT_EQ(config_value_of(IpcServerTest::ask(*stranger, config_read("id")), "id"), config::get_id());
  EXPECT_EQ(config_value_of(IpcServerTest::ask(*stranger, config_read("permanent-password-set")),
                            "permanent-password-set"),
            "Y");
}

TEST_F(IpcHandlerTest, OtherWritesChangeTheirValueWithoutAnswer) {
  const std::string temporary = config::get_temporary_password();
  expect_no_answer(config_write("temporary-password", "ignored"));
  EXPECT_NE(config::get_temporary_password(), temporary);
  EXPECT_NE(config::get_temporary_password(), "ignored");
  EXPECT_TRUE(logs.contains("temporary-password updated"));

  expect_no_answer(config_write("salt", "fresh-salt"));
  EXPECT_EQ(config::get_salt(), "fresh-salt");
  EXPECT_TRUE(logs.contains("salt updated"));

  expect_no_answer(config_write("unlock-pin", "2468"));
  EXPECT_EQ(config::get_unlock_pin(), "2468");

  audio_service_restart_flag() = false;
  expect_no_answer(config_write("voice-call-input", "Mic A"));
  expect_no_answer(config_write("voice-call-input", "Mic A"));
  EXPECT_EQ(read("voice-call-input"), "Mic A");
  EXPECT_EQ(logs.count(kAudioRestart), 1);
  EXPECT_TRUE(audio_service_restart_flag());

  logs.clear();
  expect_no_answer(config_write("no-such-name", "x"));
  EXPECT_FALSE(logs.contains("updated"));
}

TEST_F(IpcHandlerTest, KindsThatAreNoRequestsAreDroppedSilently) {
  expect_no_answer(kind::Login{});
  expect_no_answer(kind::ChatMessage{{"hello"}});
  expect_no_answer(kind::SecurityConfigError{"x"});
  EXPECT_FALSE(logs.contains(kRejectedNonSync));
}

TEST_F(IpcHandlerTest, SyncConfigPushStoresTheRecordsAndPullReturnsThem) {
  auto pulled = ask(kind::SyncConfig{});
  ASSERT_TRUE(pulled && *pulled);
  auto pair = std::get<kind::SyncConfig>(**pulled).c;
  ASSERT_TRUE(pair);
  pair->config.id = "987654321";
  pair->config2.options["custom-test-option"] = "on";
  auto pushed = ask(kind::SyncConfig{*pair});
  ASSERT_TRUE(pushed && *pushed);
  ASSERT_TRUE(std::holds_alternative<kind::SyncConfig>(**pushed)) << data_kind_name(**pushed);
  EXPECT_FALSE(std::get<kind::SyncConfig>(**pushed).c.has_value());
  EXPECT_EQ(config::get_id(), "987654321");
  EXPECT_EQ(config::get_option("custom-test-option"), "on");
  EXPECT_NE(testing::file_text(config::config_file_path("2").string()).find("custom-test-option"), std::string::npos);
}

TEST_F(IpcHandlerTest, TrustedDeviceManagementAnswersTheDeviceList) {
  auto reply = ask(kind::TrustedDeviceManagement{trusted_device_command::List{}});
  ASSERT_TRUE(reply && *reply);
  auto* response = std::get_if<kind::TrustedDeviceResponse>(&**reply);
  ASSERT_NE(response, nullptr) << data_kind_name(**reply);
  ASSERT_TRUE(response->c.has_value()) << response->c.error();
  auto* devices = std::get_if<trusted_device_reply::Devices>(&*response->c);
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->c, R"({"devices":[]})");

  reply = ask(kind::TrustedDeviceManagement{trusted_device_command::Renew{}});
  ASSERT_TRUE(reply && *reply);
  response = std::get_if<kind::TrustedDeviceResponse>(&**reply);
  ASSERT_NE(response, nullptr);
  ASSERT_FALSE(response->c.has_value());
  EXPECT_EQ(response->c.error(), "Select at least one trusted device");
}

// ---- load ---------------------------------------------------------------------------------------

// 200 clients at once, each with 100 request/answer rounds, every answer naming its request.
TEST_F(IpcServerTest, ManyConcurrentClientsGetTheirOwnAnswers) {
  constexpr int kClients = 200;
  constexpr int kRounds = 100;
  serve("");
  connect("");  // listening
  std::thread server([this] {
    io_.restart();
    auto work = net::make_work_guard(io_);
    io_.run();
  });

  net::io_context client_io(1);
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  const std::string path = config::ipc_socket_path("");
  for (int c = 0; c < kClients; ++c) {
    net::co_spawn(
        client_io,
        [&, c]() -> net::awaitable<void> {
          auto connect_op = connect_ipc_with_timeout(path, 10000);
          auto connection = co_await std::move(connect_op);
          if (!connection) {
            wrong += kRounds;
            co_return;
          }
          for (int r = 0; r < kRounds; ++r) {
            const std::string name = "client-" + std::to_string(c) + "-round-" + std::to_string(r);
            const Data request = config_read(name);
            auto send_op = ipc_send(*connection, request);
            if (!co_await std::move(send_op)) break;
            auto read_op = ipc_next_timeout(*connection, 30000);
            auto reply = co_await std::move(read_op);
            const kind::Config* answer = reply && *reply ? std::get_if<kind::Config>(&**reply) : nullptr;
            if (answer && answer->c.first == name && !answer->c.second) {
              ++answered;
            } else {
              ++wrong;
            }
          }
        },
        net::detached);
  }
  const auto start = std::chrono::steady_clock::now();
  client_io.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  io_.stop();
  server.join();

  EXPECT_EQ(answered.load(), kClients * kRounds);
  EXPECT_EQ(wrong.load(), 0);
  const double rate = answered.load() / seconds;
  std::cout << "[ rate     ] " << answered.load() << " round trips by " << kClients << " clients in " << seconds
            << " s: " << static_cast<long>(rate) << " per second\n";
  RecordProperty("round_trips_per_second", static_cast<int>(rate));
}

}  // namespace
}  // namespace libkestrine::ipc
