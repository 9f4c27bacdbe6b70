#include "updater/gui_sessions.h"

#include <gtest/gtest.h>
#include <utmp.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "updater/active_sessions.h"
#include "updater/tests/user_server_fakes.h"

namespace libkestrine::updater {
namespace {

using testing::Reply;
using testing::ThreadUserServer;
using namespace std::chrono_literals;

// Scripted answers of who, id and launchctl and the console owner.
struct FakeGuiSessionSystem final : GuiSessionSystem {
  std::optional<std::string> who;
  std::map<std::string, std::optional<std::string>> ids;  // a missing name prints nothing
  std::set<std::uint32_t> gui_domains;
  std::optional<std::uint32_t> console;
  std::vector<std::string> names_asked;
  std::vector<std::uint32_t> domains_asked;

  std::optional<std::string> who_output() override { return who; }
  std::optional<std::string> user_id_output(std::string_view name) override {
    names_asked.emplace_back(name);
    auto it = ids.find(std::string(name));
    return it == ids.end() ? std::optional<std::string>("") : it->second;
  }
  bool has_gui_domain(std::uint32_t uid) override {
    domains_asked.push_back(uid);
    return gui_domains.contains(uid);
  }
  std::optional<std::uint32_t> console_owner_uid() override { return console; }
};

TEST(GuiSessionUidsTest, LoggedInUsersWithAGraphicalDomainAndTheConsoleOwner) {
  struct Case {
    std::string name;
    std::optional<std::string> who;
    std::map<std::string, std::optional<std::string>> ids;
    std::set<std::uint32_t> gui;
    std::optional<std::uint32_t> console;
    std::vector<std::uint32_t> uids;
  } cases[] = {
      {"nobody logged in: the login window", "", {}, {}, 0u, {0}},
      {"who cannot run, console unreadable", std::nullopt, {}, {}, std::nullopt, {0}},
      {"a user logged in twice is listed once", "alice console  Jun 1\nalice ttys001 Jun 1\n", {{"alice", "501\n"}},
       {501}, 501u, {501}},
      {"no graphical domain (remote shell only)", "bob ttys002\n", {{"bob", "502"}}, {}, 0u, {0}},
      {"the console owner without a domain is left out", "", {}, {}, 501u, {0}},
      {"root at the console needs no domain", "carol ttys003\n", {{"carol", "503"}}, {503}, 0u, {0, 503}},
      {"ascending order", "zed x\namy y\n", {{"zed", "601"}, {"amy", "600"}}, {600, 601}, std::nullopt, {600, 601}},
      {"a leading plus and white space are fine", "p x\nq y\n", {{"p", " +504\n"}, {"q", "\t0505 "}}, {504, 505},
       std::nullopt, {504, 505}},
      {"not a uid: minus, letter, empty, too large, plus alone",
       "a x\nb x\nc x\nd x\ne x\n",
       {{"a", "-1"}, {"b", "501x"}, {"c", ""}, {"d", "4294967296"}, {"e", "+"}},
       {0, 1, 501, 4294967295u},
       std::nullopt,
       {0}},
      {"the largest uid", "f x\n", {{"f", "4294967295"}}, {4294967295u}, std::nullopt, {4294967295u}},
      {"id cannot run", "g x\n", {{"g", std::nullopt}}, {0}, std::nullopt, {0}},
      {"carriage returns and empty lines", "\r\n  h\tttys1\r\n\n   \nh2\r\n", {{"h", "701"}, {"h2", "702"}}, {701, 702},
       std::nullopt, {701, 702}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGuiSessionSystem system;
    system.who = c.who;
    system.ids = c.ids;
    system.gui_domains = c.gui;
    system.console = c.console;
    EXPECT_EQ(gui_session_uids(system), c.uids);
  }
}

TEST(GuiSessionUidsTest, NamesAreTheFirstWordOfEachLineAndInvalidBytesAreReplaced) {
  EXPECT_EQ(logged_in_user_names("alice console\n -rf x\r\n\nb\xff y"),
            (std::vector<std::string>{"alice", "-rf", "b\xef\xbf\xbd"}));
  FakeGuiSessionSystem system;
  system.who = "alice console\nalice ttys1\n";
  system.ids = {{"alice", "501"}};
  system.gui_domains = {501};
  system.console = 0;
  (void)gui_session_uids(system);
  // Each login line is looked up; root at the console is never asked about its domain.
  EXPECT_EQ(system.names_asked, (std::vector<std::string>{"alice", "alice"}));
  EXPECT_EQ(system.domains_asked, (std::vector<std::uint32_t>{501, 501}));
}

TEST(LinuxGuiSessionSystemTest, UserNamesAreResolvedInProcessNeverAsOptions) {
  LinuxGuiSessionSystem system;
  EXPECT_EQ(system.user_id_output("root"), "0\n");
  const std::string_view names[] = {"-u", "--help", "-n root", "kestrine-no-such-user", std::string_view("ro\0ot", 5)};
  for (std::string_view name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(system.user_id_output(name), "");
  }
}

class LinuxGuiSessionFilesTest : public qvb_test::TempHomeTest {};

TEST_F(LinuxGuiSessionFilesTest, WhoListsTheUserProcessesOfTheLoginRecords) {
  auto record = [](short type, const char* user, const char* line) {
    utmp entry{};
    entry.ut_type = type;
    std::strncpy(entry.ut_user, user, sizeof(entry.ut_user));
    std::strncpy(entry.ut_line, line, sizeof(entry.ut_line));
    return std::string(reinterpret_cast<const char*>(&entry), sizeof(entry));
  };
  const auto file = home() / "utmp";
  // A name as long as the field has no terminating zero.
  const std::string long_name(sizeof(utmp{}.ut_user), 'n');
  std::ofstream(file, std::ios::binary) << record(BOOT_TIME, "reboot", "~") << record(USER_PROCESS, "alice", "pts/0")
                                        << record(DEAD_PROCESS, "bob", "pts/1") << record(LOGIN_PROCESS, "LOGIN", "tty1")
                                        << record(USER_PROCESS, long_name.c_str(), "tty2")
                                        << record(USER_PROCESS, "", "pts/3") << "partial";
  LinuxGuiSessionSystem system(file, home() / "sessions");
  EXPECT_EQ(system.who_output(), "alice pts/0\n" + long_name + " tty2\n");
  LinuxGuiSessionSystem nobody(home() / "missing-utmp", home() / "sessions");
  EXPECT_EQ(nobody.who_output(), "");
}

TEST_F(LinuxGuiSessionFilesTest, GraphicalDomainIsAGraphicalSessionOfTheUserThatIsNotClosing) {
  const auto dir = home() / "sessions";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "1") << "# comment\nUID=1000\nUSER=alice\nACTIVE=1\nSTATE=active\nTYPE=x11\nCLASS=user\n";
  std::ofstream(dir / "2") << "UID=1001\nTYPE=tty\nSTATE=online\n";
  std::ofstream(dir / "3") << "UID=1002\nTYPE=wayland\nSTATE=closing\n";
  std::ofstream(dir / "4") << "UID=10030\nTYPE=wayland\nSTATE=online\n";
  LinuxGuiSessionSystem system(home() / "utmp", dir);
  EXPECT_TRUE(system.has_gui_domain(1000));
  EXPECT_FALSE(system.has_gui_domain(1001));
  EXPECT_FALSE(system.has_gui_domain(1002));
  EXPECT_FALSE(system.has_gui_domain(1003));
  EXPECT_FALSE(LinuxGuiSessionSystem(home() / "utmp", home() / "none").has_gui_domain(1000));
}

// The whole decision: the GUI users from the scripted tools, asked over real sockets.
using UpdateDeferralTest = testing::ActiveSessionTest;

TEST_F(UpdateDeferralTest, UpdateGoesOnOnlyWhenEveryGraphicalUserSaysNoneActive) {
  using ipc::testing::kNobody;
  struct Case {
    std::string name;
    std::string who;
    std::set<std::uint32_t> gui;
    Reply root_reply;
    std::optional<bool> nobody_none_active;  // nothing: no server for that user
    bool allowed;
    int nobody_exit;  // 0 asked, 1 not asked
    std::string warning;
  } cases[] = {
      {"nobody logged in: the login window's agent is asked", "", {}, Reply::NoneActive, true, true, 1, ""},
      {"two users, neither active", "nobody pts/0\nroot console\n", {0, kNobody}, Reply::NoneActive, true, true, 0, ""},
      {"the second user has a session", "nobody pts/0\n", {kNobody}, Reply::NoneActive, false, false, 0, ""},
      {"the first user does not answer in time", "nobody pts/0\n", {kNobody}, Reply::Late, true, false, 1,
       "deferring update: active-connection IPC failed for uid 0: "},
      {"a user without a graphical domain is not asked", "nobody pts/0\n", {}, Reply::NoneActive, false, true, 1, ""},
      {"a user whose server is not running", "nobody pts/0\n", {kNobody}, Reply::NoneActive, std::nullopt, false, -1,
       "deferring update: IPC connection failed for uid 65534: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvb_test::LogCapture log;
    FakeGuiSessionSystem system;
    system.who = c.who;
    system.ids = {{"nobody", std::to_string(kNobody)}, {"root", "0"}};
    system.gui_domains = c.gui;
    system.console = 0;
    std::filesystem::remove_all(user_dir(kNobody));
    // Far later than the answer limit, and the limit far above a loaded machine's answer time.
    ThreadUserServer root_server(user_server_socket_path(0), c.root_reply, 20s);
    std::optional<ChildServer> nobody_server;
    if (c.nobody_none_active) nobody_server = fork_user_server(kNobody, *c.nobody_none_active);

    ActiveSessionProbe p;
    p.gui_uids = [&system] { return gui_session_uids(system); };
    p.applications_dir = applications_;
    p.answer_timeout_ms = 3000;
    EXPECT_EQ(no_active_sessions(p), c.allowed);
    EXPECT_EQ(root_server.questions(), 1);
    if (nobody_server) {
      EXPECT_EQ(finish(*nobody_server), c.nobody_exit);
    }
    if (c.warning.empty()) {
      EXPECT_EQ(log.count("deferring update"), 0);
    } else {
      EXPECT_TRUE(log.contains("[root-update] Unable to determine active connection state; " + c.warning));
    }
  }
}

}  // namespace
}  // namespace libkestrine::updater
