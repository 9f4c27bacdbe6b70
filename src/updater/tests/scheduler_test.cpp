/*
 * Drives the update scheduler through a replaceable environment of callbacks, paths and limits,
 * first piece by piece and then as whole cycles. The first fixture lets the version check fail at
 * once, so its tests see what happens before it: waiting on the failure marker, the gates, the
 * lock and the sweep of old folders. The second serves a signed release over local HTTPS behind a
 * proxy and lets the installer work on a sandbox bundle. An attempt returns an error text; a cycle
 * logs that text and returns the wait before the next cycle. Changing file owners in these tests
 * needs root.
 */
#include "updater/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/tests/support/update_sandbox.h"
#include "support/net_fakes.h"
#include "support/proxy_fakes.h"
#include "updater/tests/local_https_server.h"
#include "updater/tests/update_test_keys.h"

namespace libkestrine::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Built on release_host() so that the address stays valid for the scheduler, which asks for that
// host itself.
std::string tag_url(std::string_view release_id) {
  return "https://" + std::string(release_host()) + "/kestrine/kestrine/releases/tag/" + std::string(release_id);
}

// Splits the time into whole seconds and the remaining nanoseconds, so a marker age of 600.5 s
// survives. Access and modification time get the same value. A failed assertion here ends only
// this helper, not the test that called it.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec times[2] = {
      {secs.count(), static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())},
      {secs.count(), static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())}};
  // Without AT_SYMLINK_NOFOLLOW the call would date the target of a symbolic link, and the sweep
  // test needs the link itself to look old.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(UpdateUrlAllowedTest, OnlyPlainReleaseDownloadsOnTheReleaseHost) {
  const std::string base = "https://" + std::string(release_host());
  const std::string good = base + "/kestrine/kestrine/releases/download/v1.5.4/Kestrine-1.5.4.dmg";
  // The refused addresses differ from a good one in one respect each: port, query, fragment, user
  // name, number of path segments, an empty or dot-dot segment, a colon in the file name,
  // repository, scheme or host.
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {good, true},
      {base + ":443/kestrine/kestrine/releases/download/v1.5.4/K.dmg", false},
      {good + "?x=1", false},
      {good + "#top", false},
      {"https://user@" + std::string(release_host()) + "/kestrine/kestrine/releases/download/v1.5.4/K.dmg", false},
      {good + "/", false},
      {base + "/kestrine/kestrine/releases/download//K.dmg", false},
      {base + "/kestrine/kestrine/releases/download/v1.5.4/..", false},
      {base + "/kestrine/kestrine/releases/download/v1.5.4/a:b", false},
      {base + "/kestrine/other/releases/download/v1.5.4/K.dmg", false},
      {"http://" + std::string(release_host()) + "/kestrine/kestrine/releases/download/v1.5.4/K.dmg", false},
      {"https://example.com/kestrine/kestrine/releases/download/v1.5.4/K.dmg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_url_allowed(c.url), c.allowed) << c.url;
}

class SchedulerTest : public qvb_test::TempHomeTest {
 protected:
  // Everything the scheduler touches lies under root_, and the directories must exist before a
  // test places a marker, lock or folder in them.
  void SetUp() override {
    TempHomeTest::SetUp();
    root_ = home() / "root";
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "var/run");
    fs::create_directories(root_ / "var/root");
    env_.failure_marker = root_ / "var/root/.kestrineupdate_failed";
    env_.lock_file = root_ / "var/run/kestrine-update.lock";
    env_.temp_dir = root_ / "tmp";
    // Records the wait instead of sleeping, so half an hour passes at once and can be compared.
    env_.sleep = [this](Seconds wait) { sleeps_.push_back(wait); };
    // Returns a time frozen at construction. File ages are set relative to the same now_, which
    // makes limits such as 1799 against 1800 seconds exact however slowly the test runs.
    env_.now = [this] { return now_; };
    env_.no_active_sessions = [] { return true; };
    // Answers Y to any key; the gate test replaces it with one that looks at the key.
    env_.get_option = [](std::string_view) { return std::string("Y"); };
    env_.app_name = [] { return std::string("Kestrine"); };
    // A version check that cannot reach anything: attempts end right after the sweep.
    env_.version_check.send = [](qvbs_http::TlsType, const qvbs_http::HttpRequest&) -> qvbs_http::HttpResult {
      return qvb_common::fail(qvbs_http::HttpError{.text = "unreachable in this test"});
    };
    env_.version_check.device_id = [] { return std::vector<std::uint8_t>{1}; };
  }

  fs::path root_;
  SchedulerEnvironment env_;
  std::vector<Seconds> sleeps_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// The wait is 1800 s minus the marker's age: 600.5 s old leaves 1199.5 s, logged as 1199. At
// exactly 1800 s nothing is left and no sleep is made. A marker dated 50 s ahead waits 1800 s, not
// 1850.
TEST_F(SchedulerTest, FailureMarkerDelaysTheFirstCheckByWhatIsLeftOfHalfAnHour) {
  struct Case {
    std::string name;
    // A negative age puts the marker's time after now_.
    std::optional<Seconds> age;  // nothing: no marker
    std::vector<Seconds> expected_sleeps;
    std::string logged;
  } cases[] = {
      {"no marker", std::nullopt, {}, ""},
      {"600.5 s old", Seconds(600.5), {Seconds(1199.5)}, "[root-update] Previous update failed; retrying in 1199 seconds."},
      {"1800 s old", Seconds(1800), {}, "[root-update] Previous update retry interval elapsed."},
      {"in the future", Seconds(-50), {Seconds(1800)}, "retrying in 1800 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    logs.clear();
    if (c.age) {
      // The temporary stream is closed at the end of this statement, so its write cannot overwrite
      // the time set next.
      std::ofstream(env_.failure_marker).put('x');
      set_mtime(env_.failure_marker, now_ - std::chrono::duration_cast<std::chrono::system_clock::duration>(*c.age));
    }
    wait_for_failure_marker(env_);
    ASSERT_EQ(sleeps_.size(), c.expected_sleeps.size());
    // The tolerance covers rounding between floating-point seconds, clock ticks and file times.
    for (std::size_t i = 0; i < sleeps_.size(); ++i) EXPECT_NEAR(sleeps_[i].count(), c.expected_sleeps[i].count(), 1e-3);
    // The marker is used up by the wait, which also leaves the next case with a clean start.
    EXPECT_FALSE(fs::exists(env_.failure_marker));
    if (!c.logged.empty()) { EXPECT_TRUE(logs.contains(c.logged)); }
    // The message follows a completed wait as well as an expired marker, so it is expected
    // whenever a marker existed, and absent otherwise.
    EXPECT_EQ(logs.contains("Previous update retry interval elapsed."), c.age.has_value());
  }
}

// Both comparisons are exact: "y" and "yes" do not enable updates, and "kestrine" in lowercase
// counts as a custom client.
TEST_F(SchedulerTest, OptionAndApplicationNameGateTheAttempt) {
  struct Case {
    std::string option;
    std::string app;
    std::string logged;
  } cases[] = {
      {"y", "Kestrine", "[root-update] Auto update is disabled, skipping."},
      {"yes", "Kestrine", "[root-update] Auto update is disabled, skipping."},
      {"", "Kestrine", "[root-update] Auto update is disabled, skipping."},
      {"Y", "kestrine", "[root-update] Custom client detected, skipping stock update."},
      {"Y", "Other", "[root-update] Custom client detected, skipping stock update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + "/" + c.app);
    logs.clear();
    // Gives the case's option only for the expected key, so asking for another key would read as
    // disabled and fail the application name cases.
    env_.get_option = [&](std::string_view key) { return key == "allow-auto-update" ? c.option : std::string(); };
    env_.app_name = [&] { return c.app; };
    // A closed gate is a normal end of the cycle and gets the long wait, not the one after a
    // failure.
    EXPECT_EQ(run_update_cycle(env_), kDoneForTheDayWait);
    EXPECT_TRUE(logs.contains(c.logged));
  }
  // "Y" with the stock name goes on to the version check.
  env_.get_option = [](std::string_view) { return std::string("Y"); };
  // The callbacks set in the loop refer to its variable c, which no longer exists here, so both
  // are replaced before the next attempt.
  env_.app_name = [] { return std::string("Kestrine"); };
  auto attempt = run_update_attempt(env_);
  ASSERT_FALSE(attempt);
  EXPECT_THAT(attempt.error(), ::testing::StartsWith("[root-update] Failed to check for software update: "));
  // The lock file stays behind after the attempt, readable and writable by its owner alone.
  EXPECT_EQ(fs::status(env_.lock_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SchedulerTest, ActiveSessionPostponesTheCycleByTenMinutesWithoutTheLock) {
  env_.no_active_sessions = [] { return false; };
  EXPECT_EQ(run_update_cycle(env_), kActiveSessionWait);
  EXPECT_TRUE(logs.contains("[root-update] Active session in progress, retrying in 10 min."));
  // The session check comes before the lock, so a postponed cycle does not even create the file.
  EXPECT_FALSE(fs::exists(env_.lock_file));
}

// A link or directory at the lock path ends in an error without the scheduler's own prefix, while
// a foreign owner and a pipe are refused with the scheduler's text. The second half holds the lock
// elsewhere and then releases it.
TEST_F(SchedulerTest, LockFileMustBeARootOwnedRegularFileNobodyHolds) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;  // "" : any system error
  } cases[] = {
      {"symbolic link", [&] { fs::create_symlink(root_ / "elsewhere", env_.lock_file); }, ""},
      {"directory", [&] { fs::create_directory(env_.lock_file); }, ""},
      {"another owner",
       [&] {
         std::ofstream(env_.lock_file).put('x');
         // Root creates the file, so its owner has to be changed afterwards.
         ASSERT_EQ(::chown(env_.lock_file.c_str(), 65534, 65534), 0);
       },
       "[root-update] update lock is not a root-owned regular file"},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(env_.lock_file.c_str(), 0600), 0); },
       "[root-update] update lock is not a root-owned regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever kind of entry the previous case left; a symbolic link is removed itself, not
    // followed.
    fs::remove_all(env_.lock_file);
    c.prepare();
    auto attempt = run_update_attempt(env_);
    ASSERT_FALSE(attempt);
    if (c.error.empty()) {
      // The wording belongs to the system, so the test asks only that the scheduler's prefix is
      // absent.
      EXPECT_THAT(attempt.error(), ::testing::Not(HasSubstr("[root-update]")));
    } else {
      EXPECT_EQ(attempt.error(), c.error);
    }
  }

  fs::remove_all(env_.lock_file);
  std::ofstream(env_.lock_file).put('x');
  const int holder = ::open(env_.lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // flock ties the lock to the open file, not to the process, so the scheduler's own open of the
  // same path conflicts with this one even inside one process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // The cycle turns the attempt's error into a log line, with both prefixes in it, and a
  // shorter-term result the caller can wait on.
  EXPECT_EQ(run_update_cycle(env_), kAfterFailureWait);
  EXPECT_TRUE(logs.contains("[root-update] Update check failed: [root-update] another update is already running"));
  ::close(holder);
  // Released: the next attempt gets past the lock.
  auto attempt = run_update_attempt(env_);
  ASSERT_FALSE(attempt);
  EXPECT_THAT(attempt.error(), HasSubstr("Failed to check for software update"));
}

// A folder goes when four things hold together: a download or update prefix, mode 0700, root as
// owner, and an age of at least 1800 s. Each folder that stays breaks one of them: mode 0755,
// owner 65534, age 1799 s, a time in the future, or the mount prefix.
TEST_F(SchedulerTest, OnlyOldPrivateRootFoldersOfEarlierAttemptsAreSwept) {
  struct Folder {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::chrono::seconds age;
    bool removed;
  } folders[] = {
      {".kestrinedownload-old", 0700, 0, std::chrono::seconds(1800), true},
      {".kestrineupdate-root-old", 0700, 0, std::chrono::seconds(4000), true},
      {".kestrinedownload-open", 0755, 0, std::chrono::seconds(4000), false},
      {".kestrinedownload-other", 0700, 65534, std::chrono::seconds(4000), false},
      {".kestrinedownload-young", 0700, 0, std::chrono::seconds(1799), false},
      {".kestrinedownload-future", 0700, 0, std::chrono::seconds(-100), false},
      {".kestrinemount-old", 0700, 0, std::chrono::seconds(4000), false},
  };
  for (const auto& f : folders) {
    const fs::path path = env_.temp_dir / f.name;
    fs::create_directory(path);
    // Makes the folder non-empty, so removing it has to include its contents.
    std::ofstream(path / "inside").put('x');
    // Set explicitly because the mode at creation depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
    ASSERT_EQ(::chown(path.c_str(), f.owner, 0), 0);
    // Comes after the file is written, since adding an entry renews the folder's modification
    // time.
    set_mtime(path, now_ - f.age);
  }
  fs::create_directory(root_ / "target");
  // Name and age fit the sweep, but it is a link. Both the link and its target must remain, so the
  // sweep may neither follow nor delete it.
  fs::create_directory_symlink(root_ / "target", env_.temp_dir / ".kestrinedownload-link");
  set_mtime(env_.temp_dir / ".kestrinedownload-link", now_ - std::chrono::hours(2));

  // The attempt fails at the version check, which comes after the sweep; its error is of no
  // interest here.
  EXPECT_FALSE(run_update_attempt(env_));
  for (const auto& f : folders) EXPECT_EQ(fs::exists(env_.temp_dir / f.name), !f.removed) << f.name;
  EXPECT_TRUE(fs::is_symlink(env_.temp_dir / ".kestrinedownload-link"));
  EXPECT_TRUE(fs::exists(root_ / "target"));
}

// A whole cycle against a local HTTPS server reached through a proxy, so that the release
// host keeps its name, with metadata signed by a test key and a tar disk image, ending in the
// real update script swapping the sandbox bundle.
class SchedulerCycleTest : public qvb_test::TempHomeTest {
 protected:
  // The order matters: the proxy needs the HTTPS server's port, the transport settings need the
  // proxy's port, and the TLS settings must name the test CA before a client connects.
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    // The certificate covers the release host as well as the loopback address, so one server can
    // answer for URLs written with either.
    leaf_ = qvb_test::make_cert(
        {.common_name = std::string(release_host()), .alt_names = {"DNS:" + std::string(release_host()), "IP:127.0.0.1"}},
        &ca_);
    const auto ca_file = (home() / "ca.pem").string();
    qvb_test::write_file(ca_file, ca_.cert_pem);
    qvb_common::tls::TlsTrustSettings trust;
    // With the built-in anchors off and both bundle paths on the same file, neither TLS stack
    // accepts anything but the test CA.
    trust.builtin_anchors = false;
    trust.system_bundle_path = ca_file;
    trust.platform_bundle_path = ca_file;
    qvb_common::tls::set_tls_trust_settings(trust);
    server_ = std::make_unique<kestrine_test::FakeHttpServer>(leaf_);
    // Requests for the release host end up at the local server, whatever name they carry.
    proxy_.forward_to = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server_->port());
    proxy_server_ = std::make_unique<qvb_test::FakeServer>(proxy_io_, proxy_.script());
    proxy_thread_ = std::thread([this] {
      // Keeps run() from returning while no connection is pending; TearDown ends it with stop().
      auto work = boost::asio::make_work_guard(proxy_io_);
      proxy_io_.run();
    });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_server_->port());
    qvb_common::tcp::set_transport_settings(
        {[proxy_url] { return std::optional<qvb_common::config::Socks5Server>({proxy_url, "", ""}); },
         [](std::string_view) { return std::string(); }});

    sandbox_ = std::make_unique<kestrine_test::UpdateSandbox>(home() / "sb");
    // Version 1.5.3 is the installed state that refused updates must leave intact.
    ASSERT_TRUE(sandbox_->run({"install_old", "1.5.3"}));
    image_ = home() / "image.tar";
  }
  // The proxy thread is stopped and joined before the server object it works on is destroyed. The
  // join is skipped if SetUp never got as far as starting the thread.
  void TearDown() override {
    sandbox_.reset();
    proxy_io_.stop();
    if (proxy_thread_.joinable()) proxy_thread_.join();
    proxy_server_.reset();
    server_.reset();
    TempHomeTest::TearDown();
  }

  // Writes the high four bits first, so the byte 0x9f becomes "9f".
  static std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    return out;
  }

  // Serves release v1.5.4 whose image holds a bundle of `bundle_version`.
  void serve_release(const std::string& bundle_version) {
    // The version inside the image can differ from the v1.5.4 of every address and of the
    // metadata, which is how the version mismatch case is made.
    ASSERT_TRUE(sandbox_->run({"make_image", image_.string(), bundle_version, "ok"}));
    const std::string dmg = kestrine_test::UpdateSandbox::read(image_);
    const std::string prefix = release_download_prefix("v1.5.4");
    const std::string file_name = "Kestrine-1.5.4-x86_64.dmg";
    auto metadata_json = kestrine_test::release_metadata();
    // Replaces the sample artifacts with a single one. Size and hash are taken from the real
    // image, so the download checks pass and a failure comes from what the case changed.
    metadata_json["artifacts"] = nlohmann::ordered_json::array({{{"platform", "macos"},
                                                                 {"arch", "x86_64"},
                                                                 {"format", "dmg"},
                                                                 {"url", prefix + file_name},
                                                                 {"file_name", file_name},
                                                                 {"size", dmg.size()},
                                                                 {"sha256", sha256_hex(dmg)}}});
    // Serialized once, because the signature covers these exact bytes and the server must send the
    // same ones.
    const std::string metadata = metadata_json.dump();
    const std::string signature = key_.sign(metadata);
    const std::string download_path = "/kestrine/kestrine/releases/download/v1.5.4/";
    // Captures copies, as the handler goes on answering after this function has returned. An
    // unexpected path gets 404 and so fails the attempt instead of passing unnoticed.
    server_->set_handler([=](const kestrine_test::SeenRequest& request) {
      if (request.target == "/version/latest") return kestrine_test::reply(200, R"({"url":")" + tag_url("v1.5.4") + "\"}");
      if (request.target == download_path + "kestrine-update.json") return kestrine_test::reply(200, metadata);
      if (request.target == download_path + "kestrine-update.json.sig") return kestrine_test::reply(200, signature);
      if (request.target == download_path + file_name) return kestrine_test::reply(200, dmg);
      return kestrine_test::reply(404, "");
    });
  }

  // Each call builds a fresh environment, so one case's adjustments do not reach the next. The
  // clock is not replaced here, unlike in the other fixture.
  SchedulerEnvironment environment() {
    SchedulerEnvironment env;
    env.failure_marker = sandbox_->marker();
    env.lock_file = sandbox_->root() / "var/run/kestrine-update.lock";
    // The sandbox may not have this folder yet, and the lock file is created inside it.
    fs::create_directories(env.lock_file.parent_path());
    env.temp_dir = sandbox_->tmp();
    env.sleep = [this](Seconds wait) { sleeps_.push_back(wait); };
    env.no_active_sessions = [] { return true; };
    env.get_option = [](std::string_view) { return std::string("Y"); };
    env.app_name = [] { return std::string("Kestrine"); };
    env.version_check.url = server_->url("/version/latest");
    env.version_check.os_version = [] { return std::string("14.5"); };
    env.version_check.device_id = [] { return std::vector<std::uint8_t>{1, 2}; };
    // Signatures are checked against the fixture's own key, which also signs the metadata in
    // serve_release.
    env.trusted_keys = {key_.trusted()};
    env.installer = sandbox_->environment();
    // Waits for the script inside the callback, so when the cycle returns the swap is over and its
    // exit status is known.
    env.installer.on_script_started = [this](pid_t pid) { script_status_ = kestrine_test::UpdateSandbox::wait_for_script(pid); };
    return env;
  }

  // The old version is still installed, its service socket exists, no script ran, and no download
  // folder remains. Callers that loop must reset script_status_ first.
  void expect_old_install_working() {
    EXPECT_EQ(sandbox_->installed_version(), "1.5.3");
    EXPECT_TRUE(fs::is_socket(sandbox_->root() / "ipc/Kestrine-service/ipc_service"));
    EXPECT_FALSE(fs::exists(sandbox_->bundle().string() + ".failed-update"));
    EXPECT_FALSE(script_status_.has_value());
    for (const auto& entry : fs::directory_iterator(sandbox_->tmp()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".kestrinedownload-")) << entry.path();
  }

  // The server's list grows over the whole test, so callers compare the count before and after a
  // cycle.
  int requests_ending_with(std::string_view suffix) {
    int n = 0;
    for (const auto& request : server_->requests()) n += request.target.ends_with(suffix);
    return n;
  }

  qvb_test::TestCert ca_, leaf_;
  std::unique_ptr<kestrine_test::FakeHttpServer> server_;
  // Declared before proxy_server_, which is built on it, and therefore destroyed after it.
  boost::asio::io_context proxy_io_;
  qvb_test::HttpProxyFake proxy_;
  std::unique_ptr<qvb_test::FakeServer> proxy_server_;
  std::thread proxy_thread_;
  std::unique_ptr<kestrine_test::UpdateSandbox> sandbox_;
  kestrine_test::UpdateSigningKey key_;
  fs::path image_;
  std::vector<Seconds> sleeps_;
  // Empty until a script has been started and waited for, which lets tests tell "never ran" from
  // "ran and returned 0".
  std::optional<int> script_status_;
};

TEST_F(SchedulerCycleTest, OneCycleSwapsTheBundleToTheNewRelease) {
  serve_release("1.5.4");
  const auto env = environment();
  EXPECT_EQ(run_update_cycle(env), kAfterInstallWait);
  EXPECT_TRUE(sleeps_.empty());
  // An empty optional does not equal 0, so this also proves that the script was started.
  ASSERT_EQ(script_status_, 0);
  EXPECT_EQ(sandbox_->installed_version(), "1.5.4");
  // The backup of the old bundle and the failure marker both have to be gone once the new version
  // runs.
  EXPECT_FALSE(fs::exists(sandbox_->bundle().string() + ".bak"));
  EXPECT_FALSE(fs::exists(sandbox_->marker()));
  EXPECT_TRUE(fs::is_socket(sandbox_->root() / "ipc/Kestrine-service/ipc_service"));
  EXPECT_TRUE(logs.contains("[root-update] New version: 1.5.4, downloading from https://"));
  EXPECT_TRUE(logs.contains("[root-update] Update script launched."));
  // The download folder went with the attempt, and the staging folder with the commit.
  EXPECT_TRUE(fs::is_empty(sandbox_->tmp()));
}

// Each case fails at a different stage, from the address check before the download to the session
// check after it, yet all give the same wait and leave 1.5.3 working.
TEST_F(SchedulerCycleTest, RefusedUpdatesLeaveTheOldBundleWorking) {
  struct Case {
    std::string name;
    std::string bundle_version = "1.5.4";
    std::function<void(SchedulerEnvironment&)> adjust = [](SchedulerEnvironment&) {};
    std::function<void()> prepare = [] {};
    std::string error;
    // Tells whether the image was fetched before the refusal.
    bool downloaded = true;
  };
  const fs::path leftover = sandbox_->bundle().string() + ".bak";
  const std::vector<Case> cases = {
      {.name = "artifact URL outside the allowlist",
       .adjust =
           [](SchedulerEnvironment& env) {
             // Replaces the metadata step altogether. The regular checks already refuse a URL with
             // a query, so this is the way to bring one as far as the allowlist.
             env.fetch_metadata = [](std::string_view) -> UpdateResult<VerifiedUpdate> {
               return VerifiedUpdate{"1.5.4", release_download_prefix("v1.5.4") + "K.dmg?mirror=1", "K.dmg",
                                     std::string(64, '0'), 10};
             };
           },
       .error = "[root-update] URL failed allowlist check: https://",
       .downloaded = false},
      {.name = "bundle of another version", .bundle_version = "1.5.5",
       .error = "[root-update] staged bundle version mismatch: expected \"1.5.4\", found \"1.5.5\""},
      {.name = "leftover backup",
       .prepare = [&] { fs::create_directories(leftover); },
       .error = "[root-update] stale application recovery path requires inspection: "},
      {.name = "session starting during the download",
       .adjust =
           [](SchedulerEnvironment& env) {
             // Call 1 counts to 1 and reports no session, so the attempt starts; call 2 counts to
             // 2 and reports one. The counter is shared because copies of the callback must go on
             // counting together.
             auto calls = std::make_shared<int>(0);
             env.no_active_sessions = [calls] { return ++*calls < 2; };
           },
       .error = "[root-update] Active session started during download, deferring update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    script_status_.reset();
    // Removes the backup of the previous case before prepare may create a new one.
    fs::remove_all(leftover);
    serve_release(c.bundle_version);
    c.prepare();
    auto env = environment();
    c.adjust(env);
    const int images_before = requests_ending_with(".dmg");
    EXPECT_EQ(run_update_cycle(env), kAfterFailureWait);
    EXPECT_TRUE(logs.contains("[root-update] Update check failed: " + c.error)) << c.error;
    EXPECT_EQ(requests_ending_with(".dmg") - images_before, c.downloaded ? 1 : 0);
    expect_old_install_working();
  }
}

// The mktemp case stalls before the image is requested, the ditto case after it has been fetched;
// both must end with the tool stopped and the wait for a failure.
TEST_F(SchedulerCycleTest, AToolPastItsLimitFailsTheAttemptAndLeavesTheOldBundleWorking) {
  // Room for the stand-in to start and record its call on a loaded machine.
  constexpr std::chrono::milliseconds kShort{1000};
  struct Case {
    std::string name;
    std::function<void(SchedulerEnvironment&)> stall;
    bool downloaded;
  };
  const std::vector<Case> cases = {
      {"download folder",
       [&](SchedulerEnvironment& env) { env.mktemp = sandbox_->hang(), env.mktemp_limit = kShort; }, false},
      {"copy out of the image",
       [&](SchedulerEnvironment& env) {
         // Tool and limit are changed together; the stalled tool would otherwise run up to the
         // regular limit.
         env.installer.tools.ditto = sandbox_->hang();
         env.installer.tools.limits.ditto = kShort;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    script_status_.reset();
    // Clears the record of the previous case; removing a file that does not exist is no error.
    fs::remove(sandbox_->state() / "hang.pids");
    serve_release("1.5.4");
    auto env = environment();
    c.stall(env);
    const int images_before = requests_ending_with(".dmg");
    EXPECT_EQ(run_update_cycle(env), kAfterFailureWait);
    // The limit of 1000 ms appears in the message as 1 s.
    EXPECT_TRUE(logs.contains("[root-update] Update check failed: " + sandbox_->hang().string() +
                              " did not finish within 1 s and was stopped"));
    // Reporting the timeout is not enough: the stalled processes must really be gone.
    EXPECT_TRUE(sandbox_->hung_processes_ended());
    EXPECT_EQ(requests_ending_with(".dmg") - images_before, c.downloaded ? 1 : 0);
    expect_old_install_working();
  }
}

}  // namespace
}  // namespace libkestrine::updater
