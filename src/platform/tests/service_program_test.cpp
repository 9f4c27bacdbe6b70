// The service program itself, started as its own process: the job-file switch, the daemon's
// "_service" channel driven with ipc-send, and a second daemon next to a running one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../common/tests/signing_key.h"
#include "common/custom_client.h"
#include "ipc/read_json.h"
#include "ipc/write_json.h"
#include "qvb_common/config/settings_file.h"
#include "support/test_env.h"

namespace libkestrine::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Finished {
  int status = -1;  // exit status, or -1 when killed or still running at the limit
  std::string out;
  std::string err;
};

class ServiceProgramTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    static std::atomic<int> counter{0};
    app_ = "KsSvc" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    fs::remove_all(service_dir());
    const fs::path macos = home() / (app_ + ".app") / "Contents" / "MacOS";
    fs::create_directories(macos);
    fs::create_directories(macos.parent_path() / "Resources");
    service_ = macos / "service";
    fs::copy_file(KESTRINE_SERVICE_TEST_PROGRAM, service_);
    // Named as the application beside the service, as the product's main program is, so that
    // the daemon admits it on "_service".
    ipc_send_ = macos / app_;
    fs::copy_file(KESTRINE_IPC_SEND_TOOL, ipc_send_);
    std::ofstream(macos.parent_path() / "Resources" / "custom.txt")
        << key_.sign(R"({"app-name": ")" + app_ + R"("})") << "\n";
    fs::create_directories(launchd_root() / "LaunchDaemons");
    fs::create_directories(launchd_root() / "LaunchAgents");
    // This process forms the same settings paths as the daemon.
    ASSERT_TRUE(qvb_common::config::set_app_name(app_));
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(service_dir(), ec);
    TempHomeTest::TearDown();
  }

  fs::path launchd_root() const { return home() / "launchd"; }
  std::string service_dir() const { return "/tmp/" + app_ + "-service"; }
  std::string socket_path() const { return service_dir() + "/ipc_service"; }
  fs::path log_folder() const { return home() / "Library" / "Logs" / app_ / "service"; }

  // Starts a program with the test's environment; its output goes to files of the test.
  pid_t start(const fs::path& program, std::vector<std::string> args) {
    const int n = outputs_++;
    const fs::path out = home() / ("out" + std::to_string(n)), err = home() / ("err" + std::to_string(n));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::setenv("KESTRINE_TEST_LAUNCHD_ROOT", launchd_root().c_str(), 1);
      ::setenv("KESTRINE_TEST_CUSTOM_CLIENT_KEY", key_.verify_key().c_str(), 1);
      ::setenv("KESTRINE_LOG", "trace", 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    started_.push_back(pid);
    outputs_of_[pid] = {out, err};
    return pid;
  }
  Finished wait(pid_t pid, std::chrono::seconds limit = 60s) {
    Finished f;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "process " << pid << " still running";
        return f;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::erase(started_, pid);
    if (WIFEXITED(status)) f.status = WEXITSTATUS(status);
    f.out = text_of(outputs_of_[pid].first);
    f.err = text_of(outputs_of_[pid].second);
    return f;
  }
  Finished run(const fs::path& program, std::vector<std::string> args) { return wait(start(program, std::move(args))); }
  Finished ipc_send(const std::string& message) { return run(ipc_send_, {"--timeout-ms", "20000", socket_path(), message}); }

  bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(log_folder(), ec)) all += text_of(entry.path());
    return all;
  }
  bool logged(const std::string& text) {
    return eventually([&] { return log_text().find(text) != std::string::npos; }, 20s);
  }
  pid_t start_daemon(std::vector<std::string> args = {}) {
    const pid_t pid = start(service_, std::move(args));
    EXPECT_TRUE(eventually([&] { return fs::exists(socket_path()); })) << "no socket";
    return pid;
  }

  common::testing::SigningKey key_;
  std::string app_;
  fs::path service_;
  fs::path ipc_send_;

 private:
  std::vector<pid_t> started_;
  std::map<pid_t, std::pair<fs::path, fs::path>> outputs_of_;
  int outputs_ = 0;
};

// The two job files as python3's plistlib reads them, as JSON with the keys in file order.
std::string plists_as_json(const fs::path& daemon, const fs::path& agent) {
  const std::string command = "python3 -c 'import json,plistlib,sys\n"
                              "for p in sys.argv[1:]:\n"
                              "  print(json.dumps(plistlib.load(open(p,\"rb\"))))' '" +
                              daemon.string() + "' '" + agent.string() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  std::string printed;
  char buffer[512];
  while (out && std::fgets(buffer, sizeof buffer, out)) printed += buffer;
  if (out) ::pclose(out);
  return printed;
}

TEST_F(ServiceProgramTest, WritePlistsWritesBothJobFilesAndNothingElse) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--write-plists"},
                                              std::vector<std::string>{"--write-plists", "more", "args"}}) {
    const auto finished = run(service_, args);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
    const fs::path daemon = launchd_root() / "LaunchDaemons" / ("com.morvale." + app_ + "_service.plist");
    const fs::path agent = launchd_root() / "LaunchAgents" / ("com.morvale." + app_ + "_server.plist");
    std::string lower = app_;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string app_dir = "/Applications/" + app_ + ".app/Contents/MacOS/";
    EXPECT_EQ(plists_as_json(daemon, agent),
              R"({"Label": "com.morvale.)" + app_ + R"(_service", "AssociatedBundleIdentifiers": "com.morvale.)" +
                  lower + R"(", "KeepAlive": true, "ThrottleInterval": 1, "ProgramArguments": [")" + app_dir +
                  R"(service"], "RunAtLoad": true, "WorkingDirectory": ")" + app_dir +
                  R"(", "StandardErrorPath": "/var/log/)" + lower + R"(_service.err", "StandardOutPath": "/var/log/)" +
                  lower + "_service.out\"}\n" +
                  R"({"Label": "com.morvale.)" + app_ + R"(_server", "AssociatedBundleIdentifiers": "com.morvale.)" +
                  lower +
                  R"(", "LimitLoadToSessionType": ["LoginWindow", "Aqua"], "KeepAlive": {"SuccessfulExit": false, "AfterInitialDemand": false}, "ThrottleInterval": 1, "RunAtLoad": true, "ProgramArguments": [")" +
                  app_dir + app_ + R"(", "--server"], "WorkingDirectory": ")" + app_dir +
                  R"(", "ProcessType": "Interactive"})" + "\n");
    EXPECT_FALSE(fs::exists(home() / "Library" / "Logs"));
    EXPECT_FALSE(fs::exists(service_dir()));
  }
}

TEST_F(ServiceProgramTest, WritePlistsFailureIsReportedOnStandardError) {
  fs::remove(launchd_root() / "LaunchAgents");
  const auto finished = run(service_, {"--write-plists"});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err, "Failed to write plists: No such file or directory\n");
}

TEST_F(ServiceProgramTest, DaemonAppliesAConfigurationPushOnItsProtectedChannel) {
  start_daemon({"--WRITE-PLISTS"});  // any other first argument runs the daemon
  EXPECT_FALSE(fs::exists(launchd_root() / "LaunchDaemons" / ("com.morvale." + app_ + "_service.plist")));

  // Take the daemon's records, change them, push them back.
  auto pulled = ipc_send(R"({"t":"SyncConfig"})");
  ASSERT_EQ(pulled.status, 0) << pulled.err;
  auto message = ipc::read_data_message(pulled.out);
  ASSERT_TRUE(message) << pulled.out;
  auto pair = std::get<ipc::kind::SyncConfig>(*message).c;
  ASSERT_TRUE(pair);
  pair->config.id = "555123456";
  pair->config2.options["pushed-by-test"] = "yes";
  const auto settings = qvb_common::config::config_file_path("");
  const auto settings2 = qvb_common::config::config_file_path("2");
  ASSERT_EQ(text_of(settings2).find("pushed-by-test"), std::string::npos);
  const std::string settings_before = text_of(settings);

  auto pushed = ipc_send(ipc::data_to_json(ipc::kind::SyncConfig{*pair}));
  ASSERT_EQ(pushed.status, 0) << pushed.err;
  EXPECT_EQ(pushed.out, "{\"t\":\"SyncConfig\",\"c\":null}\n");
  // The id is stored sealed: the file's id changed, and the daemon answers the pushed one.
  EXPECT_NE(text_of(settings), settings_before);
  auto again = ipc::read_data_message(ipc_send(R"({"t":"SyncConfig"})").out);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<ipc::kind::SyncConfig>(*again).c->config.id, "555123456");
  EXPECT_NE(text_of(settings2).find("pushed-by-test"), std::string::npos) << settings2;

  // Any other kind closes the connection after the warning.
  auto rejected = ipc_send(R"({"t":"Options"})");
  EXPECT_EQ(rejected.status, 3) << rejected.err;
  EXPECT_TRUE(logged("Rejected non-sync data on protected _service IPC channel: postfix=_service, "
                     "data_kind=Discriminant(11), peer_uid=Some(" + std::to_string(::geteuid()) + ")"));
  EXPECT_TRUE(logged("Username: "));
  EXPECT_TRUE(logged("[root-update] Auto-update scheduler thread started."));
  EXPECT_EQ(log_text().find(common::kCustomClientClearPresetPassword), std::string::npos);
}

// The configuration is read before the log starts; its warning still reaches the log, without
// the password.
TEST_F(ServiceProgramTest, PresetPasswordInClearIsWarnedAboutInTheLog) {
  std::ofstream(home() / (app_ + ".app") / "Contents" / "Resources" / "custom.txt", std::ios::trunc)
      << key_.sign(R"({"app-name": ")" + app_ + R"(", "password": "clear-preset-2468"})") << "\n";
  start_daemon();
  EXPECT_TRUE(logged(std::string(common::kCustomClientClearPresetPassword)));
  EXPECT_TRUE(logged("[root-update] Auto-update scheduler thread started."));
  EXPECT_EQ(log_text().find("clear-preset-2468"), std::string::npos);
}

TEST_F(ServiceProgramTest, SecondDaemonEndsWithTheBindError) {
  start_daemon();
  // The second daemon gives a live server one second to answer its probe; a first answer on a
  // loaded machine can take longer while the daemon loads its settings, so let that happen first.
  ASSERT_EQ(ipc_send(R"({"t":"SyncConfig"})").status, 0);
  const auto second = run(service_, {});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(logged("Failed to start ipc_service: Address already in use"));
  // The first one still serves.
  EXPECT_EQ(ipc_send(R"({"t":"SyncConfig"})").status, 0);
}

TEST_F(ServiceProgramTest, OtherProgramsAreNotAdmitted) {
  start_daemon();
  const fs::path stranger = home() / "ipc-send";
  fs::copy_file(KESTRINE_IPC_SEND_TOOL, stranger);
  const auto refused = run(stranger, {"--timeout-ms", "20000", socket_path(), R"({"t":"SyncConfig"})"});
  EXPECT_EQ(refused.status, 3) << refused.err;
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace libkestrine::platform
