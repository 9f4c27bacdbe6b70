#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qvb_common/config/paths.h"
#include "support/test_env.h"

namespace {

using namespace qvb_common::config;

struct SocketDirCase {
  const char* postfix;
  const char* expected;
};
void PrintTo(const SocketDirCase& c, std::ostream* os) { *os << '"' << c.postfix << '"'; }

class IpcSocketDirTest : public ::testing::TestWithParam<SocketDirCase> {};

TEST_P(IpcSocketDirTest, ServicePostfixesShareTheServiceFolder) {
  auto c = GetParam();
  EXPECT_EQ(ipc_socket_dir(501, c.postfix), c.expected) << '"' << c.postfix << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Postfixes, IpcSocketDirTest,
    ::testing::Values(SocketDirCase{"_service", "/tmp/Kestrine-service"},
                      SocketDirCase{"_uinput_", "/tmp/Kestrine-service"},
                      SocketDirCase{"_uinput_1", "/tmp/Kestrine-service"},
                      SocketDirCase{"_uinput", "/tmp/Kestrine-501"},
                      SocketDirCase{"_service2", "/tmp/Kestrine-501"},
                      SocketDirCase{"_Service", "/tmp/Kestrine-501"},
                      SocketDirCase{"x_service", "/tmp/Kestrine-501"},
                      SocketDirCase{"", "/tmp/Kestrine-501"}));

TEST(IpcSocketPathTest, JoinsFolderOfEffectiveUserWithIpcAndPostfix) {
  auto user_dir = "/tmp/Kestrine-" + std::to_string(geteuid());
  EXPECT_EQ(ipc_socket_path(""), user_dir + "/ipc");
  EXPECT_EQ(ipc_socket_path("_cm"), user_dir + "/ipc_cm");
  EXPECT_EQ(ipc_socket_path("_service"), "/tmp/Kestrine-service/ipc_service");
  EXPECT_EQ(ipc_socket_path("_uinput_2"), "/tmp/Kestrine-service/ipc_uinput_2");
  EXPECT_EQ(ipc_pid_file_path("_service"), "/tmp/Kestrine-service/ipc_service.pid");
  EXPECT_EQ(ipc_pid_file_path(""), user_dir + "/ipc.pid");
}

TEST(IpcSocketPathTest, PathThatIsNotUtf8IsEmpty) {
  EXPECT_EQ(ipc_socket_path("_\xff"), "");
  EXPECT_EQ(ipc_socket_path("_\xc3\xa9"), "/tmp/Kestrine-" + std::to_string(geteuid()) + "/ipc_\xc3\xa9");
  EXPECT_EQ(ipc_pid_file_path("_\xff"), "");
}

class LogDirTest : public qvb_test::TempHomeTest {
 protected:
  static std::string user_database_home() {
    passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
  }
};

TEST_F(LogDirTest, LivesUnderLibraryLogsOfHome) {
  EXPECT_EQ(log_dir(), (home() / "Library/Logs/Kestrine").string());
}

TEST_F(LogDirTest, EmptyOrMissingHomeFallsBackToUserDatabase) {
  auto db_home = user_database_home();
  ASSERT_FALSE(db_home.empty());
  setenv("HOME", "", 1);
  EXPECT_EQ(log_dir(), db_home + "/Library/Logs/Kestrine");
  unsetenv("HOME");
  EXPECT_EQ(log_dir(), db_home + "/Library/Logs/Kestrine");
}

struct FallbackCase {
  const char* config_dir;
  const char* expected;
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << '"' << c.config_dir << '"'; }

class LogDirWithoutHomeTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(LogDirWithoutHomeTest, UsesLogFolderBesideConfigDirectory) {
  auto c = GetParam();
  EXPECT_EQ(detail::log_dir_for({}, c.config_dir, "Kestrine"), c.expected) << c.config_dir;
}

INSTANTIATE_TEST_SUITE_P(
    ConfigDirs, LogDirWithoutHomeTest,
    ::testing::Values(
        FallbackCase{"/h/Library/Preferences/com.morvale.Kestrine", "/h/Library/Preferences/log"},
        FallbackCase{"/h/Library/Preferences/com.morvale.Kestrine/", "/h/Library/Preferences/log"},
        FallbackCase{"/conf", "/log"},
        FallbackCase{"conf", "log"},
        FallbackCase{"/", ""},
        FallbackCase{"", ""}));

}  // namespace
