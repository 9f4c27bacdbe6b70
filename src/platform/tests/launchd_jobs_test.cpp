#include "platform/launchd_jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvb_common/config/settings_file.h"
#include "support/test_env.h"

namespace libkestrine::platform {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string daemon_template() { return std::string(*embedded_resource("daemon.plist")); }
std::string agent_template() { return std::string(*embedded_resource("agent.plist")); }

TEST(EmbeddedResourceTest, CarriesBothJobTemplatesByExactName) {
  for (const char* name : {"daemon.plist", "agent.plist"}) {
    auto resource = embedded_resource(name);
    ASSERT_TRUE(resource) << name;
    EXPECT_EQ(resource->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << name;
  }
  EXPECT_FALSE(embedded_resource("Daemon.plist"));
  EXPECT_FALSE(embedded_resource("daemon"));
  EXPECT_NE(daemon_template().find("<string>com.morvale.Kestrine_service</string>"), std::string::npos);
  EXPECT_NE(agent_template().find("<string>--server</string>"), std::string::npos);
}

// The shell program update.scpt assembles line by line, as AppleScript would unescape it.
std::string update_shell_program(std::string_view script) {
  std::string program;
  std::istringstream lines{std::string(script)};
  constexpr std::string_view kOpen = "set prog to ", kNext = "prog & \"", kEnd = "\" & nl";
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest = line;
    rest.remove_prefix(std::min(rest.find_first_not_of('\t'), rest.size()));
    if (!rest.starts_with(kOpen)) continue;
    rest.remove_prefix(kOpen.size());
    if (rest.starts_with(kNext)) rest.remove_prefix(kNext.size()); else rest.remove_prefix(1);
    if (!rest.ends_with(kEnd)) continue;
    rest.remove_suffix(kEnd.size());
    for (std::size_t i = 0; i < rest.size(); ++i) program += rest[i] == '\\' && i + 1 < rest.size() ? rest[++i] : rest[i];
    program += '\n';
  }
  return program;
}

TEST(EmbeddedResourceTest, CarriesTheThreeAppleScriptsWhole) {
  struct Case {
    const char* name;
    const char* entry;  // the handler and its parameters
  } cases[] = {
      {"install.scpt", "on run {daemonPlist, agentPlist, userName}"},
      {"uninstall.scpt", "on run\n"},
      {"update.scpt", "on run {userName, callerPid, sourcePath, expectedSha256}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resource = embedded_resource(c.name);
    ASSERT_TRUE(resource);
    // Byte for byte the file in the source tree: nothing cut off or altered by embedding.
    EXPECT_EQ(*resource, text_of(fs::path(KESTRINE_RESOURCES_DIR) / c.name));
    EXPECT_TRUE(resource->ends_with("\nend run\n"));
    EXPECT_NE(resource->find(c.entry), std::string::npos);
    EXPECT_NE(resource->find("with administrator privileges"), std::string::npos);
    EXPECT_NE(resource->find("/Library/LaunchDaemons/com.morvale.Kestrine_service.plist"), std::string::npos);
  }
  EXPECT_FALSE(embedded_resource("install"));
  EXPECT_FALSE(embedded_resource("Update.scpt"));

  // The update's shell program parses, verifies the image before it touches the installation,
  // and restores the old bundle when it fails after the swap.
  const std::string program = update_shell_program(*embedded_resource("update.scpt"));
  const fs::path program_file = fs::temp_directory_path() / ("update_program_" + std::to_string(::getpid()) + ".sh");
  std::ofstream(program_file) << program;
  const std::string check = "/bin/sh -n '" + program_file.string() + "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << program;
  fs::remove(program_file);
  EXPECT_LT(program.find("shasum -a 256"), program.find("mv \"$app\" \"$backup\""));
  EXPECT_NE(program.find("trap finish EXIT"), std::string::npos);
  EXPECT_NE(program.find("mv \"$backup\" \"$app\""), std::string::npos);
  EXPECT_NE(program.find("--write-plists"), std::string::npos);
}

TEST(FillPlistNamesTest, ReplacesBundleIdentifierThenLowerAndCapitalisedNames) {
  struct Case {
    std::string app_name;
    std::optional<std::string> bundle;
    std::vector<std::string> daemon_has;
  };
  const Case cases[] = {
      {"Kestrine", "com.morvale.kestrine", {}},
      {"Kestrine", std::nullopt, {}},
      {"Acme_Desk",
       std::nullopt,
       {"<string>com.morvale.Acme_Desk_service</string>", "<string>com.morvale.acme_desk</string>",
        "<string>/Applications/Acme_Desk.app/Contents/MacOS/service</string>",
        "<string>/var/log/acme_desk_service.err</string>", "<string>/var/log/acme_desk_service.out</string>"}},
      {"Acme_Desk", "com.morvale.kestrine", {"<string>com.morvale.acme_desk</string>"}},
      // A bundle identifier is inserted first and then takes part in the name replacement.
      {"Acme_Desk", "org.example.kestrine", {"<string>org.example.acme_desk</string>"}},
      // Values are escaped for XML text.
      {"A&B", "id<x>", {"<string>id&lt;x&gt;</string>", "<string>com.morvale.A&amp;B_service</string>"}},
  };
  for (const auto& c : cases) {
    const std::string filled = fill_plist_names(daemon_template(), c.app_name, c.bundle);
    if (c.daemon_has.empty()) {
      EXPECT_EQ(filled, daemon_template()) << c.app_name;
    }
    for (const auto& part : c.daemon_has) EXPECT_NE(filled.find(part), std::string::npos) << c.app_name << ": " << part;
    if (c.app_name != "Kestrine") {
      EXPECT_EQ(filled.find("Kestrine"), std::string::npos) << c.app_name;
      EXPECT_EQ(filled.find("kestrine"), std::string::npos) << c.app_name;
    }
  }
  const std::string agent = fill_plist_names(agent_template(), "Acme_Desk", std::nullopt);
  EXPECT_NE(agent.find("<string>com.morvale.Acme_Desk_server</string>"), std::string::npos);
  EXPECT_NE(agent.find("<string>/Applications/Acme_Desk.app/Contents/MacOS/Acme_Desk</string>"), std::string::npos);
}

TEST(LaunchdPathsTest, AreBuiltFromTheApplicationName) {
  const LaunchdLayout layout;
  EXPECT_EQ(daemon_plist_path(layout, "Kestrine"), "/Library/LaunchDaemons/com.morvale.Kestrine_service.plist");
  EXPECT_EQ(agent_plist_path(layout, "Kestrine"), "/Library/LaunchAgents/com.morvale.Kestrine_server.plist");
}

class WriteAtomicallyTest : public qvb_test::TempHomeTest {
 protected:
  fs::path target() const { return home() / "job.plist"; }
  fs::path temporary() const { return target().string() + ".tmp." + std::to_string(::getpid()); }
};

TEST_F(WriteAtomicallyTest, ReplacesTheTargetWithMode0644) {
  std::ofstream(target()) << "old";
  ::chmod(target().c_str(), 0600);
  ASSERT_TRUE(write_file_atomically(target(), "new content"));
  EXPECT_EQ(text_of(target()), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(WriteAtomicallyTest, StaleTemporaryFileFailsOnceAndIsRemoved) {
  std::ofstream(target()) << "old";
  std::ofstream(temporary()) << "stale";
  auto first = write_file_atomically(target(), "new");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "File exists");
  EXPECT_EQ(text_of(target()), "old");
  // The failed write leaves nothing behind, so the next one succeeds.
  EXPECT_FALSE(fs::exists(temporary()));
  ASSERT_TRUE(write_file_atomically(target(), "new"));
  EXPECT_EQ(text_of(target()), "new");
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(WriteAtomicallyTest, RemovesTemporariesOfWritersThatAreGone) {
  const pid_t dead = ended_process();
  const pid_t live = ::getppid();
  auto temp_of = [&](const std::string& job, const std::string& pid) { return home() / (job + ".tmp." + pid); };
  const fs::path of_dead = temp_of("job.plist", std::to_string(dead));
  const fs::path of_live = temp_of("job.plist", std::to_string(live));
  // Names that are not this job's temporaries stay, whoever wrote them.
  const fs::path other_job = temp_of("other.plist", std::to_string(dead));
  const fs::path not_a_pid = temp_of("job.plist", std::to_string(dead) + "x");
  const fs::path negative = temp_of("job.plist", "-" + std::to_string(dead));
  for (const auto& path : {of_dead, of_live, other_job, not_a_pid, negative}) std::ofstream(path) << "partial";

  ASSERT_TRUE(write_file_atomically(target(), "new"));
  EXPECT_EQ(text_of(target()), "new");
  EXPECT_FALSE(fs::exists(of_dead));
  // A live writer may be between its create and its rename.
  EXPECT_TRUE(fs::exists(of_live));
  EXPECT_TRUE(fs::exists(other_job));
  EXPECT_TRUE(fs::exists(not_a_pid));
  EXPECT_TRUE(fs::exists(negative));
}

TEST_F(WriteAtomicallyTest, MissingFolderIsTheSystemError) {
  auto result = write_file_atomically(home() / "missing" / "job.plist", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST_F(WriteAtomicallyTest, WritePlistsWritesTheDaemonJobBeforeTheAgentJob) {
  LaunchdLayout layout{home() / "LaunchDaemons", home() / "LaunchAgents"};
  fs::create_directory(layout.daemons_dir);
  const std::string app = qvb_common::config::app_name();

  auto result = write_plists(layout);  // no agent folder
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_EQ(text_of(daemon_plist_path(layout, app)), fill_plist_names(daemon_template(), app, std::nullopt));
  EXPECT_FALSE(logs.contains(kWrotePlists));

  fs::create_directory(layout.agents_dir);
  ASSERT_TRUE(write_plists(layout));
  EXPECT_EQ(text_of(agent_plist_path(layout, app)), fill_plist_names(agent_template(), app, std::nullopt));
  EXPECT_TRUE(logs.contains(kWrotePlists));
}

}  // namespace
}  // namespace libkestrine::platform
