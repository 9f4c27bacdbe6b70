/*
 * Tests the launcher's self-update from its small helpers up to a full installation. The helper
 * tests cover version comparison, hex reading, digests, the signed manifest and the rules for
 * which bundle may be replaced. UpdateTest then builds a sandbox with an installed app, a local
 * HTTP site, a signing key and disk tools that record their calls, and runs check_update and
 * install_update through a CommandContext. The order that matters is fetch and verify the
 * manifest, fetch and check the image, mount, copy, unmount, swap, relaunch, exit; most failure
 * tests stop it at one step and check what remains.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands.h"
#include "disk_tools_stand_in.h"
#include "recording_process_runner.h"
#include "test_support.h"
#include "update.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits come first, so the byte A0 gives "a0".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

// The update site's signing key, made afresh for each test.
struct KeyPair {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];

  KeyPair() {
    // sodium_init() returns 0 the first time, 1 when it has already run and -1 on failure, so
    // repeated key pairs in one process pass. It has to run before the keys are made.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
  }
  std::string public_hex() const { return hex(public_key, sizeof public_key); }
  // The signature covers the exact bytes of the payload, so even added spaces make it invalid. The
  // length output is nullptr because a detached signature has a fixed size.
  std::string sign_hex(const std::string& payload) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                         secret_key);
    return hex(sig, sizeof sig);
  }
  // latest.json: the payload text and its signature.
  std::string envelope(const std::string& payload) const { return envelope(payload, sign_hex(payload)); }
  // The payload goes in as a JSON string and not as a nested object, so parsing the envelope gives
  // back the very bytes that were signed. The signature is a separate argument so that tests can
  // pass a wrong one.
  static std::string envelope(const std::string& payload, const std::string& sig) {
    return nlohmann::json{{"sig", sig}, {"payload", payload}}.dump();
  }
};

// The pieces are joined without JSON escaping, so arguments must not contain quotes or
// backslashes.
std::string release_payload(const std::string& version, const std::string& name, const std::string& sha256) {
  return R"({"version":")" + version + R"(","files":{"mac-intel":{"name":")" + name + R"(","sha256":")" + sha256 +
         R"("}}})";
}

TEST(UpdateVersions, NumbersReadEachPieceAsUnsigned32Bits) {
  struct Case {
    std::string version;
    std::vector<std::uint32_t> expected;
  };
  // A piece that is not a number from 0 to 4294967295 counts as 0, and so does an empty piece,
  // which is why the empty text gives one zero. A leading plus is accepted: "+1.+2" is 1, 2. A
  // leading space or letter spoils only its own piece, so " 1.2" becomes 0, 2.
  const std::vector<Case> cases = {
      {"0.3.24", {0, 3, 24}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"+1.+2", {1, 2}},
      {"v1.0", {0, 0}},
      {"0.3.x", {0, 3, 0}},
      {" 1.2", {0, 2}},
      {"4294967295.4294967296", {4294967295u, 0}},
      {"+.-1.1e3", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(update::numbers(c.version), c.expected) << c.version;
}

TEST(UpdateVersions, NewerDecidesAtTheFirstDifferentNumber) {
  struct Case {
    std::string version;
    std::string own;
    bool newer;
  };
  // 1.2.100 loses to 1.3.0 at the second number, and the 100 is never looked at. Numbers are
  // compared as numbers, so 1.10 beats 1.9. If one version runs out first, the longer one is
  // newer, even when the extra number is 0.
  const std::vector<Case> cases = {
      {"1.2.100", "1.3.0", false}, {"1.4", "1.3.9", true},   {"1.3", "1.3", false},
      {"1.3.0", "1.3", true},      {"1.3", "1.3.0", false},  {"1.10", "1.9", true},
      {"0.4", "0.3.24", true},     {"0.3.3", "0.3.24", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::newer(c.version, c.own), c.newer) << c.version << " vs " << c.own;
  // Against the launcher's own version.
  EXPECT_FALSE(update::newer("0.3.24"));
  // These answers fit an own version of 0.3.24: four numbers beat three with the same start.
  // Raising the launcher's version to 0.4 or above would make this and the next expectation fail,
  // along with the tests that publish 0.4.0 as an update.
  EXPECT_TRUE(update::newer("0.3.24.1"));
  EXPECT_TRUE(update::newer("0.4"));
  EXPECT_FALSE(update::newer("0.3.3"));
  // This reads as 0, 3, 0, so an unreadable last piece makes a version older, not newer.
  EXPECT_FALSE(update::newer("0.3.x"));
  EXPECT_FALSE(update::newer("v1.0"));
}

TEST(UpdateHex, UnhexReadsDigitPairs) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::string text;
    std::optional<Bytes> expected;
  };
  // An empty text is a valid empty result, unlike nullopt for an error. A plus may stand in place
  // of the first digit of a pair, so "+f" gives 0F, while "f+" and a minus are refused.
  const std::vector<Case> cases = {
      {"", Bytes{}},
      {"00ff7Fa0", Bytes{0x00, 0xff, 0x7f, 0xa0}},
      {"+f+0", Bytes{0x0f, 0x00}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"f+", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(update::unhex(c.text), c.expected) << c.text;
}

TEST(UpdateWhy, JoinsTheCausesWithArrows) {
  EXPECT_EQ(update::why({"request failed", {}}), "request failed");
  // The causes follow the message from the outermost to the innermost.
  EXPECT_EQ(update::why({"request failed", {"connect", "refused"}}), "request failed → connect → refused");
}

TEST(UpdateDigest, Sha256IsLowerCaseHex) {
  // The lower-case form matters, because a published digest in capitals is refused during
  // installation.
  EXPECT_EQ(update::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdateManifest, OnlyAPayloadTheKeySignedIsRead) {
  const KeyPair key;
  const KeyPair other;
  // Reading the manifest only carries the digest along, so it need not belong to a real image.
  const std::string digest(64, 'a');
  const std::string payload = release_payload("0.4.0", "T.dmg", digest);
  // The signature is 64 bytes, or 128 hex digits. Dropping one digit leaves an odd number, and
  // dropping two leaves only 63 bytes, which are the cases below.
  const std::string good_sig = key.sign_hex(payload);
  const std::string bad = update::text::kNotVerified;
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: verifies
  };
  // Faulty payloads are signed with the accepted key, so their refusal has to come from reading
  // the payload and not from the signature.
  auto signed_by_key = [&](const std::string& text) { return key.envelope(text); };
  const std::vector<Case> cases = {
      {"good", key.envelope(payload), ""},
      {"other members skipped", R"({"note":{"x":1,"x":2},"payload":)" + nlohmann::json(payload).dump() +
                                    R"(,"sig":")" + good_sig + R"("})",
       ""},
      {"signed by another key", other.envelope(payload), bad},
      {"payload re-formatted after signing", KeyPair::envelope(nlohmann::json::parse(payload).dump(1), good_sig), bad},
      {"odd-length sig", KeyPair::envelope(payload, good_sig.substr(1)), bad},
      {"sig not hex", KeyPair::envelope(payload, std::string(128, 'z')), bad},
      {"sig too short", KeyPair::envelope(payload, good_sig.substr(2)), bad},
      {"sig repeated", R"({"sig":")" + good_sig + R"(","sig":")" + good_sig + R"(","payload":)" +
                            nlohmann::json(payload).dump() + "}",
       bad},
      {"payload missing", R"({"sig":")" + good_sig + R"("})", bad},
      {"payload not text", R"({"sig":")" + good_sig + R"(","payload":{}})", bad},
      {"not json", "{\"sig\":", bad},
      {"not utf-8", "{\"sig\":\"\xff\"}", update::text::kUnreadable},
      {"payload not a release", signed_by_key(R"({"version":"0.4.0"})"), bad},
      {"asset without digest", signed_by_key(R"({"version":"0.4.0","files":{"mac-intel":{"name":"T.dmg"}}})"), bad},
      {"asset member repeated",
       signed_by_key(R"({"version":"0.4.0","files":{"mac-intel":{"name":"T.dmg","name":"U.dmg","sha256":"a"}}})"), bad},
      {"release member repeated", signed_by_key(R"({"version":"0.4.0","version":"0.5","files":{}})"), bad},
      {"version not text", signed_by_key(R"({"version":4,"files":{}})"), bad},
  };
  for (const auto& c : cases) {
    // Apart from bytes that are not UTF-8, the failures share one text. A repeated name is
    // tolerated inside a member that is skipped, such as note, but not for sig or within a release
    // or an asset.
    auto release = update::verify_manifest(c.body, key.public_hex());
    if (c.error.empty()) {
      ASSERT_TRUE(release.has_value()) << c.name << ": " << release.error();
      EXPECT_EQ(release->version, "0.4.0") << c.name;
      EXPECT_EQ(release->files.at("mac-intel"), (update::Asset{"T.dmg", digest})) << c.name;
    } else {
      ASSERT_FALSE(release.has_value()) << c.name;
      EXPECT_EQ(release.error(), c.error) << c.name;
    }
  }
  // Without a key configured nothing verifies.
  EXPECT_EQ(update::verify_manifest(key.envelope(payload), "").error(), bad);
}

TEST(UpdateManifest, ARepeatedPlatformKeyTakesTheLaterEntry) {
  const KeyPair key;
  // The signature is good and the files come before the version, so neither the order of members
  // nor a repeated platform name leads to a refusal. Only a repeat inside an asset or release
  // does.
  auto release = update::verify_manifest(
      key.envelope(R"({"files":{"mac-intel":{"name":"a","sha256":"1"},"mac-intel":{"name":"b","sha256":"2"}},)"
                   R"("version":"1.0"})"),
      key.public_hex());
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->files.at("mac-intel"), (update::Asset{"b", "2"}));
}

TEST(UpdateBundle, BundleIsTheThirdAncestorAndMustBeAnAppWhereItStands) {
  // No files are created for this test, so the answers have to follow from the paths.
  const Layout layout = Layout::rooted_at("/sandbox");
  // The steps upward are MacOS, Contents and then T.app.
  EXPECT_EQ(update::bundle_of("/Applications/T.app/Contents/MacOS/t"), fs::path("/Applications/T.app"));
  // The root folder counts as an ancestor here, while the path below has only two ancestors and
  // gives nothing.
  EXPECT_EQ(update::bundle_of("/Contents/MacOS/t"), fs::path("/"));
  EXPECT_EQ(update::bundle_of("/MacOS/t"), std::nullopt);
  struct Case {
    fs::path bundle;
    bool replaceable;
  };
  // Volumes is looked for under the layout's root and as a whole folder name, so VolumesX passes.
  // A path with AppTranslocation in it is refused even outside that root. The name must end in
  // exactly .app with something before it; a bare ".app" does not count.
  const std::vector<Case> cases = {
      {"/sandbox/Applications/Tolvane.app", true},
      {"/sandbox/Volumes/Tolvane/Tolvane.app", false},
      {"/sandbox/VolumesX/Tolvane.app", true},
      {"/private/var/folders/x/AppTranslocation/1234/d/Tolvane.app", false},
      {"/sandbox/Applications/Tolvane", false},
      {"/sandbox/Applications/Tolvane.apps", false},
      {"/sandbox/Applications/.app", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::replaceable(c.bundle, layout), c.replaceable) << c.bundle;
  // The suffix is added to the full name, which keeps both copies in the folder of the bundle.
  EXPECT_EQ(update::new_copy_of("/A/Tolvane.app"), fs::path("/A/Tolvane.app.new"));
  EXPECT_EQ(update::old_copy_of("/A/Tolvane.app"), fs::path("/A/Tolvane.app.old"));
}

// The update site on 127.0.0.1: fixed replies per path, every requested path recorded.
class FakeUpdateSite {
 public:
  FakeUpdateSite() {
    // The handler runs on the server's threads while the test reads and changes the same data,
    // hence the lock.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // The path is recorded before the lookup, so requests answered with 404 are counted too.
      requested_.push_back(request.path);
      const auto it = replies_.find(request.path);
      if (it == replies_.end()) {
        response.status = 404;
        response.set_content("not here", "text/plain");
        return;
      }
      response.status = it->second.first;
      response.set_content(it->second.second, "application/octet-stream");
    });
    // Binding comes before the thread starts, so the port is known to base() and a free one is
    // chosen for each site.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks for the life of the server and needs its own thread. The
    // constructor then waits until the server runs, so a first request cannot come too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeUpdateSite() {
    // The server has to be stopped first, or join() would wait forever for the listening thread.
    server_.stop();
    thread_.join();
  }
  // The handler and the thread hold the address of this object, so it must not be copied.
  FakeUpdateSite(const FakeUpdateSite&) = delete;
  FakeUpdateSite& operator=(const FakeUpdateSite&) = delete;

  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    // A later reply for the same path replaces the earlier one, which tests use to change what is
    // published.
    replies_[path] = {status, std::move(body)};
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    replies_.erase(path);
  }
  void clear_requested() {
    std::lock_guard lock(mutex_);
    requested_.clear();
  }
  // A copy is returned, so the caller can look through it after the lock is released.
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // The base includes the folder /site, so the recorded paths start with it.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/site"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::vector<std::string> requested_;
};

// Takes the place of the process control: it reports a chosen executable path and only notes the
// exit. Unlike a real exit, the call returns, so a test can look at the files afterwards. An empty
// exit_status means that exit was never called.
class FakeApp : public AppControl {
 public:
  explicit FakeApp(fs::path executable) : executable_(std::move(executable)) {}
  tl::expected<fs::path, std::string> executable_path() override { return executable_; }
  void exit(int status) override { exit_status = status; }

  fs::path executable_;
  std::optional<int> exit_status;
};

constexpr char kImageName[] = "Tolvane-0.4.0.dmg";
// The content need not be a real disk image: only its bytes and their digest count here.
constexpr char kImageBytes[] = "disk image of 0.4.0";
// The path has to agree with the site's base, the folder d and kImageName, because the download
// address is expected to be made of these.
constexpr char kImagePath[] = "/site/d/Tolvane-0.4.0.dmg";

// A sandbox with the running launcher at /Applications/Tolvane.app, an update site publishing 0.4.0 with
// its image, and disk tools whose "image" is a prepared folder holding the new Tolvane.app.
class UpdateTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    // The base class must go first, since root_ is empty until it has made the folder.
    TempDirTest::SetUp();
    layout.emplace(Layout::rooted_at(root_));
    bundle = layout->system("/Applications/Tolvane.app");
    // The two builds differ only in this text, which running_build() reads to tell which one is
    // installed.
    write(bundle / "Contents/MacOS/yrm-remote-launcher", "old build");
    write(root_ / "image/Tolvane.app/Contents/MacOS/yrm-remote-launcher", "new build");
    write(root_ / "image/Tolvane.app/Contents/Info.plist", "0.4.0");
    app = std::make_unique<FakeApp>(bundle / "Contents/MacOS/yrm-remote-launcher");
    // An image is recognised only at the download path and with the exact bytes of the published
    // one. Otherwise there is no folder to mount, so a wrong or missing download cannot pass
    // unnoticed.
    tools = std::make_unique<DiskToolsStandIn>(recorder, [this](const fs::path& image) -> std::optional<fs::path> {
      if (image == image_file() && read(image) == kImageBytes) return root_ / "image";
      return std::nullopt;
    });
    settings.update_base = site.base();
    settings.update_public_key = key.public_hex();
    // The digest is computed from the image bytes, so the starting state is an update that
    // installs. Tests then spoil one part of it.
    publish(release_payload("0.4.0", kImageName, update::sha256_hex(kImageBytes)));
    site.serve(kImagePath, kImageBytes);
  }

  // The payload is signed with the key named in the settings. To publish a bad signature, a test
  // calls site.serve itself.
  void publish(const std::string& payload) { site.serve("/site/latest.json", key.envelope(payload)); }

  CommandContext context() {
    // The context points at members of the test, so it must not outlive it. Tests that change
    // settings call this again afterwards.
    CommandContext c{*layout, settings, &log, &prep, tools.get(), nullptr, {}};
    c.app = app.get();
    return c;
  }
  CommandResult install() { return install_update(context()); }

  fs::path folder() const { return layout->temp_dir() / "tolvane-update"; }
  fs::path image_file() const { return folder() / "update.dmg"; }
  fs::path mount_point() const { return folder() / "mnt"; }
  fs::path fresh() const { return update::new_copy_of(bundle); }
  fs::path old() const { return update::old_copy_of(bundle); }
  std::string running_build() const { return read(bundle / "Contents/MacOS/yrm-remote-launcher"); }
  std::vector<std::string> programs() const {
    std::vector<std::string> out;
    // Which tool and, for hdiutil and open, the first argument (the subcommand or "-n").
    for (const auto& call : recorder.calls()) {
      // For ditto the arguments are paths that differ per run, so only the program name is kept.
      const bool with_first = call.program != update::kDitto && !call.args.empty();
      out.push_back(call.program + (with_first ? " " + call.args[0] : ""));
    }
    return out;
  }

  KeyPair key;
  FakeUpdateSite site;
  // An optional is used because the layout can be built only after the temporary folder exists.
  std::optional<Layout> layout;
  LauncherSettings settings;
  Log log;
  PrepProgress prep;
  // The disk tools are built on the recorder, so it is declared before them and is destroyed after
  // them.
  RecordingProcessRunner recorder;
  std::unique_ptr<DiskToolsStandIn> tools;
  std::unique_ptr<FakeApp> app;
  fs::path bundle;
};

CommandResult invoke(const CommandDispatcher& dispatcher, std::string_view name) {
  std::promise<CommandResult> answer;
  auto future = answer.get_future();
  EXPECT_TRUE(dispatcher.invoke(name, Json::object(), [&answer](CommandResult r) { answer.set_value(std::move(r)); }));
  // get() blocks until the callback has delivered the result, so the helper works whichever thread
  // the command answers on.
  return future.get();
}

TEST_F(UpdateTest, CheckUpdateAnswersThePublishedVersionThroughTheCommandTable) {
  // The context is a named variable declared before the dispatcher, so it lives at least as long
  // as the command table built from it.
  const CommandContext ctx = context();
  CommandDispatcher dispatcher(command_table(ctx));
  auto check = invoke(dispatcher, "check_update");
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->dump(), R"({"version":"0.4.0","newer":true})");

  // The version equals the launcher's own, which is a normal answer for the check and not an
  // error, unlike in an installation. The digest "x" is no real digest, and the check does not
  // mind.
  publish(release_payload("0.3.24", kImageName, "x"));
  check = invoke(dispatcher, "check_update");
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->dump(), R"({"version":"0.3.24","newer":false})");
  // Only the manifest is fetched.
  EXPECT_THAT(site.requested(), ElementsAre("/site/latest.json", "/site/latest.json"));
}

TEST_F(UpdateTest, CheckUpdateReportsAMissingOrTamperedManifest) {
  site.remove("/site/latest.json");
  auto check = check_update(context());
  ASSERT_FALSE(check.has_value());
  EXPECT_THAT(check.error(), StartsWith(update::text::kDownloadFailed));
  // The HTTP status must be part of the message, not only the general text.
  EXPECT_THAT(check.error(), HasSubstr("404"));

  const std::string payload = release_payload("9.0", kImageName, update::sha256_hex(kImageBytes));
  // The envelope is correctly signed, but by a new key that the settings do not know.
  site.serve("/site/latest.json", KeyPair().envelope(payload));
  EXPECT_EQ(check_update(context()).error(), update::text::kNotVerified);

  // Nothing is expected to listen on port 1, so this covers a failed connection as opposed to an
  // error reply.
  settings.update_base = "http://127.0.0.1:1";
  EXPECT_THAT(check_update(context()).error(), StartsWith(update::text::kDownloadFailed));
}

TEST_F(UpdateTest, InstallSwapsTheBundleRelaunchesAndExits) {
  auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error();
  // Success carries no data, only a JSON null.
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(app->exit_status, 0);
  EXPECT_EQ(running_build(), "new build");
  EXPECT_EQ(read(bundle / "Contents/Info.plist"), "0.4.0");
  EXPECT_FALSE(fs::exists(fresh()));
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_EQ(read(image_file()), kImageBytes);
  // The download folder must be open to its owner alone, mode 0700, because the image lies in it
  // between check and use.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  const auto calls = recorder.calls();
  // ASSERT stops here on a wrong count, because the lines below index up to calls[3].
  ASSERT_EQ(calls.size(), 4u);
  // The mount point is given explicitly, so the later steps know the path without reading the
  // output of hdiutil.
  EXPECT_EQ(calls[0], (ProcessCall{update::kHdiutil,
                                   {"attach", "-nobrowse", "-readonly", "-mountpoint", mount_point().string(),
                                    image_file().string()},
                                   std::nullopt}));
  EXPECT_EQ(calls[1], (ProcessCall{update::kDitto, {(mount_point() / "Tolvane.app").string(), fresh().string()},
                                   std::nullopt}));
  // The image is detached right after the copy, before the new version is started, so a successful
  // run leaves no mount behind.
  EXPECT_EQ(calls[2], (ProcessCall{update::kHdiutil, {"detach", mount_point().string()}, std::nullopt}));
  // The option -n asks for a new instance; without it, open could just bring the still running
  // launcher to the front.
  EXPECT_EQ(calls[3], (ProcessCall{update::kOpen, {"-n", bundle.string()}, std::nullopt}));
  EXPECT_THAT(site.requested(), ElementsAre("/site/latest.json", kImagePath));
}

// Every refusal before the swap leaves the running launcher alone, mounts nothing and does not exit.
TEST_F(UpdateTest, RefusedUpdatesLeaveTheLauncherAsItWas) {
  const std::string digest = update::sha256_hex(kImageBytes);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // the whole text, or the prefix when `prefix`
    bool prefix = false;
    bool image_fetched = false;
  };
  std::string upper = digest;
  // The same digest in capitals stands for the same bytes, yet it is refused, so the publisher has
  // to write lower case.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::vector<Case> cases = {
      {"older version", [&] { publish(release_payload("0.3.3", kImageName, digest)); }, update::text::kUpToDate},
      {"same version", [&] { publish(release_payload("0.3.24", kImageName, digest)); }, update::text::kUpToDate},
      {"bad signature",
       [&] { site.serve("/site/latest.json", KeyPair().envelope(release_payload("0.4.0", kImageName, digest))); },
       update::text::kNotVerified},
      {"manifest 404", [&] { site.remove("/site/latest.json"); }, update::text::kDownloadFailed, true},
      {"no Intel image",
       [&] {
         // The manifest is valid and newer but lists only the platform mac-arm, so the refusal
         // comes from the missing mac-intel entry.
         publish(R"({"version":"0.4.0","files":{"mac-arm":{"name":")" + std::string(kImageName) + R"(","sha256":")" +
                 digest + R"("}}})");
       },
       update::text::kNoAsset},
      {"image 404", [&] { site.remove(kImagePath); }, update::text::kDownloadFailed, true, true},
      {"image altered", [&] { site.serve(kImagePath, std::string(kImageBytes) + "!"); }, update::text::kIncomplete,
       false, true},
      {"digest in upper case", [&] { publish(release_payload("0.4.0", kImageName, upper)); },
       update::text::kIncomplete, false, true},
  };
  for (const auto& c : cases) {
    // The rounds share one site, so the good manifest and image are put back and the request list
    // is emptied before each case spoils its part.
    publish(release_payload("0.4.0", kImageName, digest));
    site.serve(kImagePath, kImageBytes);
    site.clear_requested();
    c.arrange();
    auto result = install();
    ASSERT_FALSE(result.has_value()) << c.name;
    // Download errors go on with details after the fixed text, so only their beginning is
    // compared.
    if (c.prefix) {
      EXPECT_THAT(result.error(), StartsWith(c.error)) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    // One request is the manifest alone and two mean that the image was fetched as well. A
    // manifest that is refused must stop the run before the large download.
    EXPECT_EQ(site.requested().size(), c.image_fetched ? 2u : 1u) << c.name;
    // An image that fails the digest check must not be left on disk, where it could be opened
    // later.
    EXPECT_FALSE(fs::exists(image_file())) << c.name;
    EXPECT_TRUE(recorder.calls().empty()) << c.name;
    EXPECT_EQ(app->exit_status, std::nullopt) << c.name;
    EXPECT_EQ(running_build(), "old build") << c.name;
  }
}

TEST_F(UpdateTest, ALauncherThatCannotBeReplacedWhereItStandsOpensTheImageAndExits) {
  // The three places are a mounted volume, a translocated path and a bundle whose name lacks .app.
  // In each the bundle cannot be swapped, so the user gets the image to install by hand.
  const std::vector<fs::path> executables = {
      layout->system("/Volumes/Tolvane/Tolvane.app/Contents/MacOS/yrm-remote-launcher"),
      root_ / "private/var/folders/AppTranslocation/ABC/d/Tolvane.app/Contents/MacOS/yrm-remote-launcher",
      layout->system("/Applications/Tolvane/Contents/MacOS/yrm-remote-launcher"),
  };
  for (const auto& executable : executables) {
    write(executable, "old build");
    app->executable_ = executable;
    // Exit status and recorded calls remain from the round before, so both are cleared to make
    // each round prove its own result.
    app->exit_status.reset();
    recorder.clear_calls();
    auto result = install();
    ASSERT_TRUE(result.has_value()) << executable << ": " << result.error();
    EXPECT_EQ(app->exit_status, 0) << executable;
    // Opening the image is the sole call: nothing is mounted or copied by the launcher itself.
    EXPECT_EQ(recorder.calls(), (std::vector<ProcessCall>{{update::kOpen, {image_file().string()}, std::nullopt}}))
        << executable;
    EXPECT_EQ(read(executable), "old build") << executable;
    EXPECT_EQ(read(image_file()), kImageBytes);
  }
}

TEST_F(UpdateTest, LeftoversOfAnEarlierAttemptAreClearedFirst) {
  write(fresh() / "stale", "x");
  write(old() / "stale", "x");
  // An earlier run ended with the image still mounted.
  write(mount_point() / "Tolvane.app/stale", "x");
  // ditto merges into a folder that already exists, so a stale new copy would end up in the
  // installed bundle. A filled old copy would block moving the bundle aside.
  auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(running_build(), "new build");
  EXPECT_FALSE(fs::exists(bundle / "stale"));
  EXPECT_FALSE(fs::exists(fresh()));
  EXPECT_FALSE(fs::exists(old()));
  // The first detach is the extra one for the leftover mount; the other four calls are those of a
  // normal run.
  EXPECT_THAT(programs(), ElementsAre(std::string(update::kHdiutil) + " detach",
                                      std::string(update::kHdiutil) + " attach", update::kDitto,
                                      std::string(update::kHdiutil) + " detach", std::string(update::kOpen) + " -n"));
}

TEST_F(UpdateTest, AnImageThatDoesNotMountChangesNothing) {
  // The predicate limits the failure to attach, so a detach would still get its usual answer.
  recorder.on(update::kHdiutil, ProcessResult{1, "", "hdiutil: attach failed"},
              [](const ProcessCall& call) { return call.args[0] == "attach"; });
  EXPECT_EQ(install().error(), update::text::kCannotMount);
  EXPECT_EQ(running_build(), "old build");
  EXPECT_EQ(app->exit_status, std::nullopt);
  // No detach follows, because nothing was mounted.
  EXPECT_THAT(programs(), ElementsAre(std::string(update::kHdiutil) + " attach"));
}

TEST_F(UpdateTest, AFailedCopyRemovesThePartialNewCopyAndStillUnmounts) {
  // The image still mounts but holds an app of another name, so ditto finds no source to copy.
  fs::remove_all(root_ / "image/Tolvane.app");
  write(root_ / "image/Other.app/x", "x");
  EXPECT_EQ(install().error(), update::text::kCannotCopy);
  EXPECT_FALSE(fs::exists(fresh()));
  EXPECT_EQ(running_build(), "old build");
  EXPECT_EQ(app->exit_status, std::nullopt);
  // The detach has to come even after a failed copy, or the next attempt would begin with the
  // image still mounted.
  EXPECT_THAT(programs(), ElementsAre(std::string(update::kHdiutil) + " attach", update::kDitto,
                                      std::string(update::kHdiutil) + " detach"));
}

TEST_F(UpdateTest, WhenTheBundleCannotBeMovedAsideItStaysInPlace) {
  // Something occupies the old copy's name after the leftovers were cleared: moving the bundle there fails.
  recorder.on(update::kDitto, ProcessResult{}, [this](const ProcessCall&) {
    // The predicate serves as a hook: it runs when ditto is called, after the leftovers are gone
    // and before the swap. A file is put inside because a rename onto an empty folder would
    // succeed. Returning true selects the successful result given above.
    write(old() / "occupied", "x");
    return true;
  });
  auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith(update::text::kReplaceFailed));
  // The text must be longer than the fixed beginning, which shows that a cause was added.
  EXPECT_GT(result.error().size(), std::string(update::text::kReplaceFailed).size());
  EXPECT_EQ(running_build(), "old build");
  // The complete new copy stays after this failure; the next installation clears it as a leftover.
  EXPECT_TRUE(fs::exists(fresh()));
  EXPECT_EQ(app->exit_status, std::nullopt);
  // No relaunch may happen when the swap did not.
  EXPECT_THAT(programs(), ::testing::Not(::testing::Contains(std::string(update::kOpen) + " -n")));
}

// The disk tools, but ditto only goes to the recorder: it answers success and copies nothing.
class UpdateTestDittoWithoutEffect : public ProcessRunner {
 public:
  // Both runners are held by reference, so they must outlive this object.
  UpdateTestDittoWithoutEffect(ProcessRunner& tools, ProcessRunner& recorder) : tools_(tools), recorder_(recorder) {}
  tl::expected<ProcessResult, std::string> run(const ProcessCall& call) override { return pick(call).run(call); }
  tl::expected<void, std::string> spawn(const ProcessCall& call) override { return pick(call).spawn(call); }

 private:
  // Only the program name decides, and run and spawn both pass through here, so the two ways of
  // starting a process cannot disagree.
  ProcessRunner& pick(const ProcessCall& call) { return call.program == update::kDitto ? recorder_ : tools_; }
  ProcessRunner& tools_;
  ProcessRunner& recorder_;
};

TEST_F(UpdateTest, WhenTheNewCopyCannotMoveInTheOldBundleIsRestored) {
  // ditto answers success but writes nothing: the new copy is missing at the second move.
  UpdateTestDittoWithoutEffect passive_ditto(*tools, recorder);
  // The runner is replaced in a local context only; the other parts of the test keep using the
  // normal tools.
  CommandContext with_passive_ditto = context();
  with_passive_ditto.processes = &passive_ditto;
  auto result = install_update(with_passive_ditto);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith(update::text::kReplaceFailed));
  // By then the bundle has already been moved to its .old name, so finding the old build here
  // proves that it was moved back.
  EXPECT_EQ(running_build(), "old build");
  // The bundle was moved back and not copied, so nothing remains under the .old name.
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_EQ(app->exit_status, std::nullopt);
}

TEST_F(UpdateTest, AnUpdateFolderThatCannotBeMadeIsReportedWithTheSystemText) {
  write(folder(), "a file where the folder belongs");
  auto result = install();
  ASSERT_FALSE(result.has_value());
  // The message has to name the folder, so that the user can find what is in the way.
  EXPECT_THAT(result.error(), HasSubstr("tolvane-update"));
  EXPECT_EQ(running_build(), "old build");
  EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(UpdateTest, AnUpdateFolderReachedThroughALinkIsNotUsed) {
  fs::create_directories(root_ / "elsewhere");
  // The parent has to exist before a link can be created in it.
  fs::create_directories(layout->temp_dir());
  // The link leads to a real, writable folder, so a plain check that the folder exists would
  // accept it. The refusal must look at the link itself.
  fs::create_directory_symlink(root_ / "elsewhere", folder());
  auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith(update::text::kUnsafeFolder));
  // Nothing may have been written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  EXPECT_EQ(running_build(), "old build");
}

}  // namespace
}  // namespace launcher
