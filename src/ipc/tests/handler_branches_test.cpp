// The handler's options, proxy and sync branches, its status and bookkeeping branches, close and
// switch sides, all through a real socket with the outside effects replaced by recorders.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "catalogue_samples.h"
#include "ipc/session_state.h"
#include "ipc/side_effects.h"
#include "ipc/switch_sides.h"
#include "ipc_server_fixture.h"
#include "doubles/recording_keyboard_backend.h"
#include "pixmill/common/hwcodec_checker.h"
#include "platform/main_queue.h"
#include "platform/service_main.h"
#include "qvb_common/config/config.h"
#include "qvb_common/config/local_prefs.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/tls/tls_cache.h"
#include "server/input_service.h"
#include "trusted_devices/storage.h"

namespace libkestrine::ipc {
namespace {

using namespace std::chrono_literals;
using namespace libkestrine::ipc::testing;
namespace config = qvb_common::config;
namespace hw = pixmill::common::hwcodec;

// What the replaced effects were asked to do.
struct Recorder {
  std::mutex mutex;
  std::vector<bool> nat_tests;        // was_direct of each call
  std::vector<bool> nat_mode_changed;  // whether the call would start the probes
  std::vector<std::string> privacy_keys;
  std::vector<bool> privacy_on_main_thread;
  std::vector<std::string> grants;
  int latency_tests = 0;
  int hwcodec_checks = 0;
  int exits = 0;

  template <class T>
  T read(T Recorder::*member) {
    std::lock_guard lock(mutex);
    return this->*member;
  }
};

// An optional that holds `value`, even when `value` is itself an optional.
template <class T>
std::optional<T> some(T value) {
  return std::optional<T>(std::in_place, std::move(value));
}

class HandlerBranchesTest : public IpcHandlerTest {
 protected:
  void SetUp() override {
    IpcHandlerTest::SetUp();
    auto& effects = handler_effects();
    effects.test_nat_type = [this](bool was_direct) {
      std::lock_guard lock(rec_.mutex);
      rec_.nat_tests.push_back(was_direct);
      rec_.nat_mode_changed.push_back(uses_direct_transport() != was_direct);
    };
    effects.switch_privacy_impl = [this](std::string key) {
      std::lock_guard lock(rec_.mutex);
      rec_.privacy_keys.push_back(std::move(key));
      rec_.privacy_on_main_thread.push_back(platform::MainQueue::main().is_main_thread());
    };
    effects.start_latency_test = [this] {
      std::lock_guard lock(rec_.mutex);
      ++rec_.latency_tests;
    };
    effects.check_hwcodec_config = [this] {
      std::lock_guard lock(rec_.mutex);
      ++rec_.hwcodec_checks;
    };
    effects.register_switch_grant = [this](std::string code) -> net::awaitable<void> {
      std::lock_guard lock(rec_.mutex);
      rec_.grants.push_back(std::move(code));
      co_return;
    };
    effects.release_held_keys_at_exit = [] {};
    effects.started_as_server = [] { return false; };
    effects.started_without_switch = [] { return false; };
    effects.exit_process = [this](int status) {
      std::lock_guard lock(rec_.mutex);
      EXPECT_EQ(status, 255);
      ++rec_.exits;
    };
  }

  // The next answer, which must be of kind K.
  template <class K>
  std::optional<typename K::Content> answer_of(const Data& request) {
    auto reply = ask(request);
    if (!reply || !*reply) {
      ADD_FAILURE() << "no answer to " << data_kind_name(request);
      return std::nullopt;
    }
    auto* answer = std::get_if<K>(&**reply);
    if (!answer) {
      ADD_FAILURE() << "answer of kind " << data_kind_name(**reply) << " to " << data_kind_name(request);
      return std::nullopt;
    }
    return answer->c;
  }

  static std::unordered_map<std::string, std::string> current_options() {
    const auto options = config::get_options();
    return {options.begin(), options.end()};
  }
  static std::uint64_t restarts() { return mediator_restart_signal().raised_count(); }

  static void poison_storage_lock() {
    try {
      auto guard = trusted_devices::lock_trusted_device_storage();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  Recorder rec_;
};

// ---- options, proxy and configuration sync -------------------------------------------------

TEST_F(HandlerBranchesTest, OptionsReadAnswersTheEffectiveMap) {
  config::set_option("custom-rendezvous-server", "rs.example.net");
  const auto answer = answer_of<kind::Options>(kind::Options{});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, current_options());
  EXPECT_EQ((*answer)->at("custom-rendezvous-server"), "rs.example.net");
}

TEST_F(HandlerBranchesTest, OptionsThatChangeTheTransportTestTheNatOnceAndRestartTheMediator) {
  ASSERT_TRUE(uses_direct_transport());
  auto options = current_options();
  options["allow-websocket"] = "Y";
  auto answer = answer_of<kind::Options>(kind::Options{options});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->has_value());
  EXPECT_FALSE(uses_direct_transport());
  EXPECT_EQ(rec_.read(&Recorder::nat_tests), std::vector<bool>{true});
  EXPECT_EQ(rec_.read(&Recorder::nat_mode_changed), std::vector<bool>{true});
  EXPECT_EQ(restarts(), 1u);
  EXPECT_EQ(logs.count(std::string(kMediatorTarget) + "|info|" + std::string(kServerRestart)), 1);

  // The same map again: asked, but the mode stayed and nothing restarts.
  ASSERT_TRUE(answer_of<kind::Options>(kind::Options{options}));
  EXPECT_EQ(rec_.read(&Recorder::nat_mode_changed), (std::vector<bool>{true, false}));
  EXPECT_EQ(restarts(), 1u);

  // Back to direct with a new API server as well: one more test, and still one restart.
  options.erase("allow-websocket");
  options["api-server"] = "https://api.example.net";
  ASSERT_TRUE(answer_of<kind::Options>(kind::Options{options}));
  EXPECT_TRUE(uses_direct_transport());
  EXPECT_EQ(rec_.read(&Recorder::nat_mode_changed), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(restarts(), 2u);
}

TEST_F(HandlerBranchesTest, OptionChangesReactAsTheirSettingsAsk) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes;
    std::uint64_t restarts;
    bool tls_reset;
    bool audio_restart;
  };
  const Case cases[] = {
      {"audio input only", {{"audio-input", "Mic B"}}, 0, false, true},
      {"insecure fallback and api server", {{"allow-insecure-tls-fallback", "Y"}, {"api-server", "https://a.example"}},
       1, true, false},
      {"rendezvous servers", {{"custom-rendezvous-server", "rs2.example.net"}}, 1, false, false},
      {"websocket", {{"allow-websocket", "Y"}}, 1, false, false},
      {"udp and stop-service", {{"disable-udp", "Y"}, {"stop-service", "Y"}}, 1, false, false},
      {"unrelated option", {{"theme", "dark"}}, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    mediator_restart_signal().reset_for_test();
    audio_service_restart_flag() = false;
    qvb_common::tls::upsert_tls_cache("https://cached.example", qvb_common::tls::TlsType::PortableTls, false);
    auto options = current_options();
    for (const auto& [key, value] : c.changes) options[key] = value;
    auto answer = answer_of<kind::Options>(kind::Options{options});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(restarts(), c.restarts);
    EXPECT_EQ(mediator_restart_signal().restart_requested(), c.restarts > 0);
    EXPECT_EQ(!qvb_common::tls::cached_tls_type("https://cached.example").has_value(), c.tls_reset);
    EXPECT_EQ(logs.contains(kAudioRestart), c.audio_restart);
    EXPECT_EQ(audio_service_restart_flag().load(), c.audio_restart);
  }
}

TEST_F(HandlerBranchesTest, VoiceCallInputChangeReachesTheSlot) {
  auto options = current_options();
  options["voice-call-input"] = "Headset";
  ASSERT_TRUE(answer_of<kind::Options>(kind::Options{options}));
  EXPECT_EQ(voice_call_input_device(), "Headset");
  EXPECT_EQ(read("voice-call-input"), "Headset");
}

TEST_F(HandlerBranchesTest, PrivacyImplSwitchesOffTheMainThreadEvenWhenTheMapIsRefused) {
  poison_storage_lock();
  auto options = current_options();
  options["privacy-mode-impl-key"] = "privacy_mode_impl_other";
  options["2fa"] = "otp";  // a trust change needs the storage lock
  auto refused = answer_of<kind::SecurityConfigError>(kind::Options{options});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "Trusted-device storage lock is poisoned");
  EXPECT_NE(config::get_option("2fa"), "otp");
  EXPECT_EQ(rec_.read(&Recorder::privacy_keys), std::vector<std::string>{"privacy_mode_impl_other"});
  EXPECT_EQ(rec_.read(&Recorder::privacy_on_main_thread), std::vector<bool>{false});
  // The reactions ran after the refusal and found nothing changed.
  EXPECT_EQ(rec_.read(&Recorder::nat_tests), std::vector<bool>{true});
  EXPECT_EQ(restarts(), 0u);
}

TEST_F(HandlerBranchesTest, SocksWritesRemoveOrStoreTheProxyWithoutAnswer) {
  EXPECT_EQ(answer_of<kind::Socks>(kind::Socks{}), some(kind::Socks::Content{}));

  const Socks5Server proxy{"127.0.0.1:1080", "user", "secret"};
  expect_no_answer(kind::Socks{proxy});
  EXPECT_EQ(config::get_socks(), proxy);
  EXPECT_EQ(answer_of<kind::Socks>(kind::Socks{}), some(kind::Socks::Content(proxy)));
  EXPECT_EQ(restarts(), 1u);
  EXPECT_EQ(logs.count(kSocksUpdated), 1);
  EXPECT_EQ(rec_.read(&Recorder::nat_mode_changed), std::vector<bool>{true});

  // An empty address removes the proxy whatever the user name.
  expect_no_answer(kind::Socks{Socks5Server{"", "user", "x"}});
  EXPECT_EQ(config::get_socks(), std::nullopt);
  EXPECT_EQ(restarts(), 2u);
  EXPECT_EQ(logs.count(kSocksUpdated), 2);
  EXPECT_EQ(rec_.read(&Recorder::nat_mode_changed), (std::vector<bool>{true, true}));
}

TEST_F(HandlerBranchesTest, SocksWsAnswersOnlyWithoutContent) {
  auto answer = answer_of<kind::SocksWs>(kind::SocksWs{});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->first, std::nullopt);
  EXPECT_EQ((*answer)->second, "");

  config::set_option("allow-websocket", "Y");
  ASSERT_TRUE(config::set_socks(Socks5Server{"10.0.0.1:1080", "", ""}));
  answer = answer_of<kind::SocksWs>(kind::SocksWs{});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->first, (Socks5Server{"10.0.0.1:1080", "", ""}));
  EXPECT_EQ((*answer)->second, "Y");

  expect_no_answer(kind::SocksWs{std::pair<std::optional<Socks5Server>, std::string>{std::nullopt, "N"}});
}

TEST_F(HandlerBranchesTest, SyncConfigRoundTripReturnsThePushedValuesAndReacts) {
  auto pulled = answer_of<kind::SyncConfig>(kind::SyncConfig{});
  ASSERT_TRUE(pulled && *pulled);
  auto pair = **pulled;
  pair.config.id = "246813579";
  pair.config2.options["api-server"] = "https://sync.example";
  pair.config2.options["custom-test-option"] = "on";
  auto pushed = answer_of<kind::SyncConfig>(kind::SyncConfig{pair});
  ASSERT_TRUE(pushed);
  EXPECT_FALSE(pushed->has_value());
  EXPECT_EQ(restarts(), 1u);

  auto again = answer_of<kind::SyncConfig>(kind::SyncConfig{});
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->config.id, "246813579");
  EXPECT_EQ((*again)->config2.options.at("api-server"), "https://sync.example");
  EXPECT_EQ((*again)->config2.options.at("custom-test-option"), "on");
}

TEST_F(HandlerBranchesTest, FailedSyncIsAnsweredAsASecurityErrorAndStillCompared) {
  auto pulled = answer_of<kind::SyncConfig>(kind::SyncConfig{});
  ASSERT_TRUE(pulled && *pulled);
  auto pair = **pulled;
  pair.config2.options["api-server"] = "https://refused.example";
  poison_storage_lock();
  auto refused = answer_of<kind::SecurityConfigError>(kind::SyncConfig{pair});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "Trusted-device storage lock is poisoned");
  EXPECT_NE(config::get_option("api-server"), "https://refused.example");
  EXPECT_EQ(restarts(), 0u);
}

// ---- status queries and session bookkeeping -------------------------------------------------

TEST_F(HandlerBranchesTest, ActiveConnectionQueryFollowsTheControllingCount) {
  EXPECT_EQ(answer_of<kind::HasNoActiveConns>(kind::HasNoActiveConns{}), some(std::optional(true)));
  expect_no_answer(kind::ControllingSessionCount{2});
  EXPECT_EQ(session_state().controlling_sessions.load(), 2u);
  EXPECT_EQ(answer_of<kind::HasNoActiveConns>(kind::HasNoActiveConns{}), some(std::optional(false)));
  expect_no_answer(kind::ControllingSessionCount{0});
  EXPECT_EQ(answer_of<kind::HasNoActiveConns>(kind::HasNoActiveConns{}), some(std::optional(true)));
  // A server connection alone keeps it busy.
  session_state().set_server_connections({7});
  EXPECT_EQ(answer_of<kind::HasNoActiveConns>(kind::HasNoActiveConns{}), some(std::optional(false)));
  // With content the query is dropped.
  expect_no_answer(kind::HasNoActiveConns{true});
}

TEST_F(HandlerBranchesTest, StatusQueriesAnswerTheProcessValues) {
  auto info = answer_of<kind::SystemInfo>(kind::SystemInfo{std::string("ignored")});
  ASSERT_TRUE(info && *info);
  EXPECT_EQ(**info, "log_path: " + config::log_dir() + ", config: " + config::config_file_path("").string() +
                        ", username: " + platform::current_username());

  EXPECT_EQ(answer_of<kind::ClickTime>(kind::ClickTime{5}), 0);
  session_state().last_mouse_move_time = 1700000000123;
  EXPECT_EQ(answer_of<kind::MouseMoveTime>(kind::MouseMoveTime{0}), 1700000000123);

  config::set_key_confirmed(false);
  auto online = answer_of<kind::OnlineStatus>(kind::OnlineStatus{});
  ASSERT_TRUE(online && *online);
  EXPECT_EQ(**online, (std::pair<std::int64_t, bool>{0, false}));
  config::update_rendezvous_latency("a.example:21116", 120);
  config::update_rendezvous_latency("b.example:21116", 480);
  config::set_key_confirmed(true);
  online = answer_of<kind::OnlineStatus>(kind::OnlineStatus{});
  ASSERT_TRUE(online && *online);
  EXPECT_EQ(**online, (std::pair<std::int64_t, bool>{480, true}));

  config::set_nat_type(2);
  EXPECT_EQ(answer_of<kind::NatType>(kind::NatType{}), some(std::optional(2)));

  session_state().set_video_connections({{1, false}, {2, true}, {3, false}});
  EXPECT_EQ(answer_of<kind::VideoConnCount>(kind::VideoConnCount{}), some(std::optional<std::uint64_t>(2)));
  expect_no_answer(kind::VideoConnCount{std::uint64_t{9}});
  expect_no_answer(kind::InstallOption{std::pair<std::string, std::string>{"a", "b"}});
  expect_no_answer(kind::InstallOption{});
}

TEST_F(HandlerBranchesTest, ConfirmedKeyOnlyOnceConfirmed) {
  config::set_key_confirmed(false);
  EXPECT_EQ(answer_of<kind::ConfirmedKey>(kind::ConfirmedKey{}), some(kind::ConfirmedKey::Content{}));
  config::set_key_confirmed(true);
  auto key = answer_of<kind::ConfirmedKey>(kind::ConfirmedKey{});
  ASSERT_TRUE(key && *key);
  const auto pair = config::get_key_pair();
  EXPECT_EQ((*key)->first.size(), 64u);
  EXPECT_EQ((*key)->second.size(), 32u);
  EXPECT_EQ((*key)->first, Bytes(pair.secret_key.begin(), pair.secret_key.end()));
  EXPECT_EQ((*key)->second, pair.public_key);
  expect_no_answer(kind::ConfirmedKey{std::pair<Bytes, Bytes>{}});
}

TEST_F(HandlerBranchesTest, RemoteModifyPermissionFollowsTheList) {
  struct Case {
    std::vector<std::uint8_t> settings;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {{}, std::nullopt}, {{0, 3}, std::nullopt}, {{2}, true}, {{0, 2, 3}, true}, {{2, 1}, false}, {{1}, false},
  };
  for (const auto& c : cases) {
    std::vector<ControlPermission> list;
    for (auto s : c.settings) list.push_back({static_cast<std::int32_t>(list.size()), s});
    session_state().set_control_permissions(list);
    EXPECT_EQ(answer_of<kind::ControlPermissionsRemoteModify>(kind::ControlPermissionsRemoteModify{}),
              some(c.expected))
        << ::testing::PrintToString(c.settings);
  }
}

TEST_F(HandlerBranchesTest, RestoreTokenGetClearAndNothingElse) {
  config::set_local_option("screencast-token", "tok-1");
  auto got = answer_of<kind::WaylandScreencastRestoreToken>(kind::WaylandScreencastRestoreToken{{"screencast-token", "get"}});
  EXPECT_EQ(got, std::optional(std::pair<std::string, std::string>{"screencast-token", "tok-1"}));
  expect_no_answer(kind::WaylandScreencastRestoreToken{{"screencast-token", "GET"}});
  expect_no_answer(kind::WaylandScreencastRestoreToken{{"screencast-token", "drop"}});
  EXPECT_EQ(config::get_local_option_with_defaults("screencast-token"), "tok-1");
  auto cleared =
      answer_of<kind::WaylandScreencastRestoreToken>(kind::WaylandScreencastRestoreToken{{"screencast-token", "clear"}});
  EXPECT_EQ(cleared, std::optional(std::pair<std::string, std::string>{"screencast-token", ""}));
  EXPECT_EQ(config::get_local_option_with_defaults("screencast-token"), "");
}

TEST_F(HandlerBranchesTest, LatencyTestAndDeployedStartTheirWorkWithoutAnswer) {
  expect_no_answer(kind::TestRendezvousServer{});
  EXPECT_EQ(rec_.read(&Recorder::latency_tests), 1);
  session_state().deployed = true;
  expect_no_answer(kind::Deployed{});
  EXPECT_FALSE(session_state().deployed.load());
  EXPECT_EQ(restarts(), 1u);
  expect_no_answer(kind::CheckHwcodec{});
  EXPECT_EQ(rec_.read(&Recorder::hwcodec_checks), 1);
}

TEST_F(HandlerBranchesTest, LatencyTestWithoutAThreadEndsTheConnection) {
  handler_effects().start_latency_test = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  send(*connection_, kind::TestRendezvousServer{});
  EXPECT_TRUE(closed(next(*connection_)));
  EXPECT_TRUE(logs.contains(kFailedToSpawnThread));
  // The server goes on with other connections.
  auto other = connect("");
  EXPECT_EQ(config_value_of(IpcServerTest::ask(other, config_read("x")), "x"), std::nullopt);
}

TEST_F(HandlerBranchesTest, HwCodecConfigSetKeepsTheFileAndGetAnswersTheJson) {
  EXPECT_EQ(answer_of<kind::HwCodecConfig>(kind::HwCodecConfig{}), some(kind::HwCodecConfig::Content{}));

  const std::string good =
      R"({"signature":42,"ram_encode":[{"name":"h264_vaapi","format":"H264","priority":0,"hwdevice":"AV_HWDEVICE_TYPE_VAAPI"}],"ram_decode":[]})";
  expect_no_answer(kind::HwCodecConfig{good});
  const std::string path = config::config_file_path(hw::kHwcodecFileSuffix).string();
  const std::string file = file_text(path);
  EXPECT_TRUE(file.starts_with("config = '''\n{\n  \"signature\": 42,")) << file;
  EXPECT_NE(file.find("\"name\": \"h264_vaapi\""), std::string::npos) << file;
  auto got = answer_of<kind::HwCodecConfig>(kind::HwCodecConfig{});
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, good);

  // A broken text is refused: the answer and the file stay as they were.
  expect_no_answer(kind::HwCodecConfig{std::string(R"({"signature":"x")")});
  EXPECT_EQ(file_text(path), file);
  EXPECT_EQ(answer_of<kind::HwCodecConfig>(kind::HwCodecConfig{}), got);
}

TEST_F(HandlerBranchesTest, CheckHwcodecRunsTheHelperAndKillsOneThatHangs) {
  struct Case {
    const char* program;
    std::string line;
  };
  const Case cases[] = {
      {HWCODEC_PROBE_OK_PATH, "Check hwcodec config, exit with: exit status: 0"},
      {HWCODEC_PROBE_HANG_PATH, "SIGKILL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    logs.clear();
    std::vector<std::thread> watchers;
    std::mutex watchers_mutex;
    hw::HwcodecCheckerSettings settings;
    settings.executable = [&] { return std::optional<std::filesystem::path>(c.program); };
    settings.start_thread = [&](std::function<void()> body) {
      std::lock_guard lock(watchers_mutex);
      watchers.emplace_back(std::move(body));
    };
    settings.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    settings.polls = 10;
    settings.poll_interval = 20ms;
    hw::HwcodecChecker checker(settings);
    handler_effects().check_hwcodec_config = [&] { checker.check(); };

    const auto started = std::chrono::steady_clock::now();
    expect_no_answer(kind::CheckHwcodec{});
    expect_no_answer(kind::CheckHwcodec{});  // one checker at a time
    {
      std::lock_guard lock(watchers_mutex);
      EXPECT_EQ(watchers.size(), 1u);
    }
    for (auto& t : watchers) t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(logs.contains(c.line)) << ::testing::PrintToString(logs.lines());
  }
}

// ---- switch sides --------------------------------------------------------------------------

TEST_F(HandlerBranchesTest, SwitchSidesRequestIssuesAFreshCodePerRequest) {
  auto first = answer_of<kind::SwitchSidesRequest>(kind::SwitchSidesRequest{"123456789"});
  auto second = answer_of<kind::SwitchSidesRequest>(kind::SwitchSidesRequest{"123456789"});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& code : {*first, *second}) {
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << code;
  }
  EXPECT_EQ(switch_sides().request_count(), 1u);
  EXPECT_EQ(switch_sides().requested("123456789"), parse_uuid(*second));
  EXPECT_EQ(rec_.read(&Recorder::grants), (std::vector<std::string>{*first, *second}));
}

TEST_F(HandlerBranchesTest, SwitchSidesUuidChecksAndConsumesGrantsOnce) {
  const std::string code = "6f1c2a4e-0b7d-4c39-9a51-3e2f8d7c6b5a";
  auto ask_uuid = [&](std::string text, SwitchSidesUuidUse use) -> std::optional<bool> {
    auto answer = answer_of<kind::SwitchSidesUuid>(kind::SwitchSidesUuid{{text, "peer-1", use, std::nullopt}});
    if (!answer) return std::nullopt;
    EXPECT_EQ(std::get<0>(*answer), text);
    EXPECT_EQ(std::get<1>(*answer), "peer-1");
    EXPECT_EQ(std::get<2>(*answer), use);
    return std::get<3>(*answer);
  };
  // Nothing in the product enters grants: every code is refused.
  EXPECT_EQ(ask_uuid(code, SwitchSidesUuidUse::Check), false);
  switch_sides().insert_grant("peer-1", SwitchSides::Clock::now(), *parse_uuid(code));
  EXPECT_EQ(ask_uuid("not a uuid", SwitchSidesUuidUse::Consume), false);
  EXPECT_EQ(ask_uuid(code, SwitchSidesUuidUse::Check), true);
  EXPECT_EQ(ask_uuid("{6F1C2A4E-0B7D-4C39-9A51-3E2F8D7C6B5A}", SwitchSidesUuidUse::Consume), true);
  EXPECT_EQ(ask_uuid(code, SwitchSidesUuidUse::Consume), false);
  EXPECT_EQ(ask_uuid(code, SwitchSidesUuidUse::Check), false);
  // With a result already present the message is no question.
  expect_no_answer(kind::SwitchSidesUuid{{code, "peer-1", SwitchSidesUuidUse::Check, true}});
}

TEST(SwitchSidesTest, GrantsLiveTenSecondsOnTheMonotonicClock) {
  const Uuid code = *parse_uuid("00112233445566778899aabbccddeeff");
  auto now = SwitchSides::Clock::time_point(std::chrono::hours(5));
  SwitchSides tables([&] { return now; });
  tables.insert_grant("nine", now - 9s, code);
  tables.insert_grant("ten", now - 10s, code);
  tables.insert_grant("future", now + 3s, code);
  EXPECT_TRUE(tables.verify(code, SwitchSidesUuidUse::Check, "nine"));
  EXPECT_EQ(tables.grant_count(), 2u);  // "ten" went at the check
  EXPECT_FALSE(tables.verify(code, SwitchSidesUuidUse::Check, "ten"));
  EXPECT_TRUE(tables.verify(code, SwitchSidesUuidUse::Check, "future"));
  EXPECT_FALSE(tables.verify(*parse_uuid("00112233-4455-6677-8899-aabbccddeef0"), SwitchSidesUuidUse::Check, "nine"));
  now += 1s;
  EXPECT_FALSE(tables.verify(code, SwitchSidesUuidUse::Check, "nine"));
  EXPECT_EQ(tables.grant_count(), 1u);
  // A code that does not parse leaves the table alone.
  now += 1h;
  EXPECT_FALSE(tables.verify(std::nullopt, SwitchSidesUuidUse::Consume, "future"));
  EXPECT_EQ(tables.grant_count(), 1u);
}

TEST(SwitchSidesTest, IssuedCodesDoNotPileUp) {
  auto now = SwitchSides::Clock::time_point(std::chrono::hours(5));
  SwitchSides tables([&] { return now; });
  for (int i = 0; i < 500; ++i) tables.record_request("peer-" + std::to_string(i), *new_uuid_v4());
  EXPECT_EQ(tables.request_count(), 500u);
  now += 9s;
  tables.record_request("late", *new_uuid_v4());
  EXPECT_EQ(tables.request_count(), 501u);
  now += 1s;
  tables.record_request("later", *new_uuid_v4());
  EXPECT_EQ(tables.request_count(), 2u);
  EXPECT_TRUE(tables.requested("late"));
  EXPECT_FALSE(tables.requested("peer-0"));
}

TEST(SwitchSidesTest, UuidTextForms) {
  const std::string canonical = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {canonical, true},
      {"A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", true},
      {"a1b2c3d4e5f64a7b8c9d0e1f2a3b4c5d", true},
      {"{a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d}", true},
      {"urn:uuid:a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", true},
      {"URN:UUID:a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", true},
      {"{a1b2c3d4e5f64a7b8c9d0e1f2a3b4c5d}", false},
      {"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5", false},
      {"a1b2c3d4-e5f6-4a7b-8c9d_0e1f2a3b4c5d", false},
      {"g1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_uuid(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
    if (parsed) {
      EXPECT_EQ(uuid_text(*parsed), canonical) << c.text;
    }
  }
}

// ---- the whole catalogue -------------------------------------------------------------------

template <size_t... I>
std::vector<Data> default_messages(std::index_sequence<I...>) {
  return {Data(std::in_place_index<I>)...};
}

// The kind each request is answered with, or nothing when it gets no answer.
std::set<size_t> expected_answers(const Data& message) {
  const size_t index = message.index();
  const bool has_content = std::visit(
      [](const auto& k) -> bool {
        if constexpr (requires { k.c.has_value(); }) return k.c.has_value();
        return true;
      },
      message);
  switch (index) {
    case kind::SystemInfo::kIndex:
    case kind::ClickTime::kIndex:
    case kind::MouseMoveTime::kIndex:
    case kind::OnlineStatus::kIndex:
    case kind::Config::kIndex:
    case kind::NatType::kIndex:
    case kind::SwitchSidesRequest::kIndex:
    case kind::SwitchSidesUuid::kIndex:
    case kind::ControlPermissionsRemoteModify::kIndex:
      return {index};
    case kind::Options::kIndex:
      return {index, kind::SecurityConfigError::kIndex};
    case kind::SyncConfig::kIndex:
      return {index, kind::SecurityConfigError::kIndex};
    case kind::TrustedDeviceManagement::kIndex:
      return {kind::TrustedDeviceResponse::kIndex};
    case kind::Socks::kIndex:
    case kind::ConfirmedKey::kIndex:
    case kind::VideoConnCount::kIndex:
    case kind::HwCodecConfig::kIndex:
    case kind::SocksWs::kIndex:
    case kind::HasNoActiveConns::kIndex:
      return has_content ? std::set<size_t>{} : std::set<size_t>{index};
    default:
      return {};
  }
}

TEST_F(HandlerBranchesTest, EveryKindOfTheCatalogueIsAnsweredOrDroppedAndTheConnectionGoesOn) {
  std::vector<Data> messages = default_messages(std::make_index_sequence<kDataKindCount>{});
  for (auto& golden : samples::golden_table()) messages.push_back(std::move(golden.message));
  ASSERT_EQ(messages.size(), 2 * kDataKindCount);

  for (const auto& message : messages) {
    const std::string name(data_kind_name(message));
    SCOPED_TRACE(name);
    const auto expected = expected_answers(message);
    send(*connection_, message);
    send(*connection_, config_read("walk-probe"));
    auto reply = next(*connection_);
    ASSERT_TRUE(reply && *reply) << "connection lost after " << name;
    if (!expected.empty()) {
      EXPECT_TRUE(expected.contains((*reply)->index())) << "answered with " << data_kind_name(**reply);
      reply = next(*connection_);
      ASSERT_TRUE(reply && *reply) << "connection lost after " << name;
    }
    auto* probe = std::get_if<kind::Config>(&**reply);
    ASSERT_TRUE(probe && probe->c.first == "walk-probe") << "unexpected " << data_kind_name(**reply);
  }
  // Both closes reached the exit; this fixture's exit returns.
  EXPECT_EQ(rec_.read(&Recorder::exits), 2);
}

// ---- close in a process of its own ----------------------------------------------------------

class CloseTest : public IpcServerTest {
 protected:
  // The child serves the main channel and ends when Close arrives; each step it took is one
  // line of the report.
  pid_t start_child(std::vector<std::string> args, bool main_thread_pumps) {
    return fork_child([this, args, main_thread_pumps] {
      const std::string report = report_path();
      auto note = [report](const std::string& line) { std::ofstream(report, std::ios::app) << line << "\n"; };

      auto backend = std::make_unique<keyloom::RecordingKeyboardBackend>();
      auto* keyboard = backend.get();
      keyloom::SharedInputSimulator simulator([&] { return keyloom::InputSimulator(std::move(backend)); });
      // Either this thread (the one serving) or one that never gets to the queue.
      platform::MainQueue queue(main_thread_pumps ? std::this_thread::get_id() : std::thread::id());
      server::input_service::InputService keys(queue, simulator);
      keys.record_key_state(server::input_service::NumberedKey{4}, true);

      auto& effects = handler_effects();
      effects.started_as_server = [args] { return server::input_service::is_server_start(args); };
      effects.started_without_switch = [args] { return server::input_service::is_start_without_switch(args); };
      effects.release_held_keys_at_exit = [&] {
        keys.fix_key_down_timeout_at_exit();
        std::string line = "released";
        for (const auto& e : keyboard->posted()) line += " " + std::to_string(e.keycode);
        note(line);
      };
      effects.turn_off_privacy_mode = [note] { note("privacy off"); };
      effects.relaunch_application = [note] {
        note(std::filesystem::exists(config::ipc_socket_path("")) ? "relaunch, socket kept" : "relaunch");
      };
      effects.terminate_application = [note] { note("terminate"); };
      effects.close_relaunch_delay = 5ms;
      effects.close_terminate_delay = 5ms;
      effects.exit_process = [note](int status) {
        note("exit " + std::to_string(status));
        exit_process_now(status);
      };
      net::io_context io(1);
      net::co_spawn(io, run_ipc_accept_loop(""), net::detached);
      io.run();
      return 1;
    });
  }

  std::string report_path() const { return (home() / "close-report").string(); }
  std::vector<std::string> report() const {
    std::vector<std::string> lines;
    std::ifstream in(report_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The child's exit status; -1 when it did not exit within the limit.
  int wait_for(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      siginfo_t info{};
      // Looked at without reaping; reap() then collects it.
      if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return reap(pid);
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
};

TEST_F(CloseTest, EndsTheProcessWithStatus255AfterTheStepsOfItsStart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool main_thread_pumps;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"server", {"--server"}, true, {"released 59", "privacy off", "exit 255"}},
      {"without a switch", {}, true, {"released 59", "relaunch", "terminate", "exit 255"}},
      {"other switch", {"--cm"}, true, {"released 59", "exit 255"}},
      // The key release waits a bounded time for a main thread that never comes.
      {"other switch, idle main queue", {"--cm"}, false, {"released", "exit 255"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(report_path());
    const pid_t child = start_child(c.args, c.main_thread_pumps);
    auto connection = connect("");
    send(connection, kind::Close{});
    EXPECT_EQ(wait_for(child), 255);
    EXPECT_EQ(report(), c.steps);
    EXPECT_TRUE(closed(next(connection)));
    if (c.args.empty()) { EXPECT_FALSE(std::filesystem::exists(config::ipc_socket_path(""))); }
  }
}

// The relaunch of a close in a process started without a switch, as production makes it.
TEST_F(CloseTest, RelaunchStartsTheProgramInAGroupOfItsOwnWithOurEnvironment) {
  const auto program = home() / "relaunched-app";
  const auto report = home() / "relaunch-report";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
              "printf '%s %s %s %s\\n' \"$$\" \"$(cut -d' ' -f5 /proc/$$/stat)\" \"$#\" "
              "\"$(readlink /proc/$$/fd/0)\" > \"$HOME/relaunch-report\"\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  const auto pid = relaunch_program(program);
  ASSERT_TRUE(pid);
  int status = -1;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Its own process id, leading its own group, no argument, nothing to read; it found the
  // report folder through this process's HOME.
  std::ifstream in(report);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "the program did not run with this process's environment";
  EXPECT_EQ(line, std::to_string(*pid) + " " + std::to_string(*pid) + " 0 /dev/null");
  EXPECT_NE(::getpgrp(), *pid);

  EXPECT_FALSE(relaunch_program(home() / "missing-app"));
  EXPECT_FALSE(relaunch_program("relative-app"));
}

}  // namespace
}  // namespace libkestrine::ipc
