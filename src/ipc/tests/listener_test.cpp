#include <gtest/gtest.h>

#include <fcntl.h>

#include "ipc/fs.h"
#include "ipc/listener.h"
#include "ipc_test_env.h"

namespace libkestrine::ipc {
namespace {

using testing::file_text;
using testing::kNobody;
using testing::owner_of;
using testing::permission_bits;

class IpcListenerTest : public testing::IpcTest {
 protected:
  qvb_common::IoResult<IpcListener> start(const std::string& postfix) { return run(new_ipc_listener(postfix)); }

  // Binds and closes a socket at `path`, leaving the file of a dead server behind.
  static void leave_dead_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }

  // Serves every connection of `listener` by answering its first message with `reply`.
  void answer_with(IpcListener& listener, Data reply) {
    spawn([](IpcListener& l, Data answer) -> net::awaitable<void> {
      while (true) {
        auto connection = co_await l.accept();
        if (!connection) co_return;
        if (co_await ipc_next(*connection)) co_await ipc_send(*connection, answer);
      }
    }(listener, std::move(reply)));
  }
};

TEST_F(IpcListenerTest, FirstStartCreatesFolderSocketAndPidFileWithTheirModes) {
  struct Case {
    std::string postfix;
    mode_t dir_mode, socket_mode;
    std::string started_line;
  } cases[] = {
      {"_service", 0711, 0666, "Started protected ipc service server: postfix=_service"},
      {"_uinput_kb", 0711, 0666, "Started ipc_uinput_kb server at path: "},
      {"", 0700, 0600, "Started ipc server at path: "},
  };
  for (const auto& c : cases) {
    auto listener = start(c.postfix);
    ASSERT_TRUE(listener) << c.postfix << ": " << listener.error().text;
    const std::string dir = c.postfix.empty() ? user_dir() : service_dir();
    const std::string socket = dir + "/ipc" + c.postfix;
    EXPECT_EQ(listener->path(), socket);
    EXPECT_EQ(permission_bits(dir), c.dir_mode) << c.postfix;
    EXPECT_EQ(owner_of(dir), 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.socket_mode) << c.postfix;
    EXPECT_EQ(file_text(socket + ".pid"), std::to_string(::getpid()));
    EXPECT_EQ(permission_bits(socket + ".pid"), 0600);
    EXPECT_TRUE(logs.contains(c.started_line)) << c.started_line;
  }
}

TEST_F(IpcListenerTest, ServiceFolderOfAnotherUserIsTakenOverAndScrubbed) {
  ASSERT_EQ(::mkdir(service_dir().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(service_dir().c_str(), 0777), 0);
  ASSERT_EQ(::chown(service_dir().c_str(), kNobody, kNobody), 0);
  // What the other user left: a pid file that is a link to a file of root's. Without the scrub the
  // no-follow write would refuse it and leave it in place.
  const auto target = home() / "precious";
  std::ofstream(target) << "keep";
  ASSERT_EQ(::symlink(target.c_str(), (service_dir() + "/ipc_service.pid").c_str()), 0);
  std::ofstream(service_dir() + "/ipc_service") << "not a socket";

  auto listener = start("_service");
  ASSERT_TRUE(listener) << listener.error().text;
  EXPECT_EQ(owner_of(service_dir()), 0u);
  EXPECT_EQ(permission_bits(service_dir()), 0711);
  struct stat st {};
  ASSERT_EQ(::lstat((service_dir() + "/ipc_service.pid").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(file_text(service_dir() + "/ipc_service.pid"), std::to_string(::getpid()));
  EXPECT_EQ(file_text(target.string()), "keep");
  EXPECT_FALSE(logs.contains("Failed to write pid file"));
}

TEST_F(IpcListenerTest, FolderProblemsStopTheStartBeforeAnySocketExists) {
  const auto elsewhere = home() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string expected;
    qvb_common::IoErrorKind kind;
  } cases[] = {
      {"main folder owned by another user",
       [&] {
         ASSERT_EQ(::mkdir(user_dir().c_str(), 0700), 0);
         ASSERT_EQ(::chown(user_dir().c_str(), kNobody, kNobody), 0);
       },
       "unsafe ipc parent owner, postfix=, expected uid 0, got 65534: " + user_dir(),
       qvb_common::IoErrorKind::PermissionDenied},
      {"folder replaced by a link",
       [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), user_dir().c_str()), 0); },
       // Linux reports a link opened directory-only and no-follow as no directory.
       "failed to open ipc parent dir (no-follow): postfix=, parent=" + user_dir() + ", err=Not a directory",
       qvb_common::IoErrorKind::Other},
      {"plain file in the folder's place", [&] { std::ofstream(user_dir()) << "x"; },
       "failed to open ipc parent dir (no-follow): postfix=, parent=" + user_dir() + ", err=Not a directory",
       qvb_common::IoErrorKind::Other},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    std::filesystem::remove_all(user_dir(), ec);
    c.prepare();
    auto listener = start("");
    ASSERT_FALSE(listener) << c.name;
    EXPECT_EQ(listener.error().text, c.expected) << c.name;
    EXPECT_EQ(listener.error().kind, c.kind) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(user_dir() + "/ipc")) << c.name;
  }
  // The main folder of root is never handed over, even though root could.
  EXPECT_EQ(owner_of(user_dir()), 0u);
}

TEST_F(IpcListenerTest, SecondListenerIsRefusedWhileTheFirstAnswers) {
  auto first = start("");
  ASSERT_TRUE(first);
  auto second = start("");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, qvb_common::IoErrorKind::AddrInUse);
  EXPECT_TRUE(logs.contains("Failed to start ipc server at path " + user_dir() + "/ipc: Address already in use"));
  // The old socket was left alone and still takes connections.
  auto connection = run(ipc_connect(1000, ""));
  EXPECT_TRUE(connection) << connection.error().text;
}

struct LiveCase {
  std::string name;
  Data reply;
  bool live;
};

class ServiceProbeTest : public IpcListenerTest, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(ServiceProbeTest, ServerCountsAsLiveOnlyWhenItAnswersAConfigurationRequest) {
  const auto& c = GetParam();
  auto first = start("_service");
  ASSERT_TRUE(first);
  answer_with(*first, c.reply);
  EXPECT_EQ(run(probe_live_ipc_server("_service")), c.live);
  auto second = start("_service");
  EXPECT_EQ(second.has_value(), !c.live);
  if (c.live) {
    EXPECT_EQ(second.error().kind, qvb_common::IoErrorKind::AddrInUse);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, ServiceProbeTest,
                         ::testing::Values(LiveCase{"Configuration", kind::SyncConfig{ConfigPair{}}, true},
                                           LiveCase{"RefusedPush", kind::SecurityConfigError{"out of sync"}, true},
                                           LiveCase{"RequestEchoed", kind::SyncConfig{}, false},
                                           LiveCase{"AnotherKind", kind::Close{}, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(IpcListenerTest, StaleSocketOfADeadServerIsRemoved) {
  ASSERT_EQ(::mkdir(user_dir().c_str(), 0700), 0);
  const std::string socket = user_dir() + "/ipc";
  leave_dead_socket(socket);
  // The pid file names a process that has ended.
  const pid_t dead = fork_child([] { return 0; });
  ASSERT_EQ(reap(dead), 0);
  std::ofstream(socket + ".pid") << dead << "\n";

  auto listener = start("");
  ASSERT_TRUE(listener) << listener.error().text;
  EXPECT_EQ(file_text(socket + ".pid"), std::to_string(::getpid()));
  EXPECT_TRUE(run(ipc_connect(1000, "")));
}

TEST_F(IpcListenerTest, NonEmptyDirectoryInTheSocketsPlaceMakesTheBindFail) {
  ASSERT_EQ(::mkdir(user_dir().c_str(), 0700), 0);
  std::filesystem::create_directories(user_dir() + "/ipc/inside");
  auto listener = start("");
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().kind, qvb_common::IoErrorKind::AddrInUse);
  EXPECT_TRUE(std::filesystem::exists(user_dir() + "/ipc/inside"));

  // An empty one is removed like any stale entry.
  std::filesystem::remove(user_dir() + "/ipc/inside");
  EXPECT_TRUE(start(""));
}

TEST_F(IpcListenerTest, PidFileThatIsALinkIsNotFollowedAndTheServerRuns) {
  ASSERT_EQ(::mkdir(user_dir().c_str(), 0700), 0);
  const auto target = home() / "target";
  std::ofstream(target) << "untouched";
  const std::string pid_file = user_dir() + "/ipc.pid";
  ASSERT_EQ(::symlink(target.c_str(), pid_file.c_str()), 0);

  auto listener = start("");
  ASSERT_TRUE(listener) << listener.error().text;
  EXPECT_EQ(file_text(target.string()), "untouched");
  EXPECT_TRUE(logs.contains("Failed to write pid file for postfix '', path='" + pid_file +
                            "', err=failed to open pid file with no-follow '" + pid_file +
                            "': Too many levels of symbolic links"));
}

TEST(PidFileTextTest, NamesAProcessOnlyForAPositiveDecimalNumber) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"123", 123},         {"123\n", 123},         {" \t+42 \r\n", 42},      {"4294967295", 4294967295u},
      {"0", std::nullopt},  {"", std::nullopt},     {"  \n", std::nullopt},   {"abc", std::nullopt},
      {"++1", std::nullopt}, {"-1", std::nullopt},  {"+", std::nullopt},      {"12 34", std::nullopt},
      {"4294967296", std::nullopt}, {"\xff" "1", std::nullopt}, {"7x", std::nullopt},
      // Only the first 64 bytes count.
      {std::string(63, ' ') + "12", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid_file_text(c.text), c.pid) << c.text;
}

class DirEntryRemovalTest : public testing::IpcTest {};

TEST_F(DirEntryRemovalTest, RemovesEntriesThemselvesAndRefusesBadNames) {
  const std::string dir = (home() / "d").string();
  std::filesystem::create_directories(dir + "/full/x");
  std::filesystem::create_directories(dir + "/empty");
  const auto target = home() / "target";
  std::ofstream(target) << "t";
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((home() / "d" / "full").c_str(), (dir + "/dirlink").c_str()), 0);
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());

  struct Case {
    std::string name;
    std::string error;  // empty: removed
  } cases[] = {
      {"link", ""},
      {"dirlink", ""},
      {"empty", ""},
      {"missing", ""},
      {"full", "failed to remove preexisting ipc parent dir entry by fd: parent=" + dir +
                   ", entry=full, err=Directory not empty"},
      {"a/b", "invalid ipc parent entry name (contains '/'): parent=" + dir + ", entry=a/b"},
      {std::string("nu\0l", 4), "invalid ipc parent entry name: parent=" + dir + ", entry=" + std::string("nu\0l", 4) +
                                    ", err=file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = remove_dir_entry_at(fd.get(), dir, c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/" + c.name))) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  EXPECT_EQ(file_text(target.string()), "t");
  EXPECT_TRUE(std::filesystem::exists(dir + "/full/x"));
}

}  // namespace
}  // namespace libkestrine::ipc
