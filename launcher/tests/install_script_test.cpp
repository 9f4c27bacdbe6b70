#include <gtest/gtest.h>

#include <cstdlib>

#include "install_script.h"
#include "test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Absolute, so that neither the working folder nor how the compiler was given the path matters.
const fs::path kGolden = LAUNCHER_GOLDEN_DIR;

InstallScriptInputs sample_inputs(bool copy_app) {
  InstallScriptInputs in;
  in.uid = "501";
  in.copy_app = copy_app;
  in.carried = "/Users/li/Downloads/Li's Tolvane.app/Contents/Resources/Kestrine.app";
  in.build = "2.1.0 (stretch)";
  in.options = {{"custom-rendezvous-server", "rs.example.test"},
                {"relay-server", "rs.example.test"},
                {"api-server", "http://rs.example.test:21114"},
                {"key", "ab'cd$(reboot)="}};
  in.password_file = "/Users/li/Library/Application Support/yrm-remote-launcher/setup-password-42";
  return in;
}

// Set UPDATE_GOLDEN=1 to rewrite the files after a deliberate change, then review the diff.
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path file = kGolden / name;
  if (std::getenv("UPDATE_GOLDEN") != nullptr) launcher_test::write(file, text);
  EXPECT_EQ(text, launcher_test::read(file)) << "golden " << name;
}

TEST(InstallScript, FullInstallMatchesGolden) {
  expect_golden("install_script_copy.sh", build_install_script(Layout::rooted_at("/"), sample_inputs(true)));
}

TEST(InstallScript, RepairWithoutCopyMatchesGolden) {
  const std::string script = build_install_script(Layout::rooted_at("/"), sample_inputs(false));
  expect_golden("install_script_repair.sh", script);
  // A repair never touches the installed bundle nor the privacy permissions.
  EXPECT_EQ(script.find("ditto"), std::string::npos);
  EXPECT_EQ(script.find("tccutil"), std::string::npos);
  EXPECT_EQ(script.find("rm -rf"), std::string::npos);
}

TEST(InstallScript, JobDefinitionsMatchGolden) {
  expect_golden("daemon_job.plist", daemon_job_definition(Layout::rooted_at("/")));
  expect_golden("agent_job.plist", agent_job_definition(Layout::rooted_at("/")));
}

TEST(InstallScript, ToolsComeFromTheLayoutsToolFolder) {
  const Layout layout = Layout::rooted_at("/").with_tool_folder("/opt/stand in");
  const std::string script = build_install_script(layout, sample_inputs(true));
  for (const char* tool : {"launchctl", "ditto", "xattr", "tccutil", "pgrep", "pkill", "chown", "sudo", "sleep"}) {
    EXPECT_NE(script.find("'/opt/stand in/" + std::string(tool) + "' "), std::string::npos) << tool;
  }
  EXPECT_EQ(script.find("\nlaunchctl "), std::string::npos);
}

TEST(InstallScript, ReRootedPathsWithShellCharactersAreQuoted) {
  const Layout layout = Layout::rooted_at("/tmp/a b;c");
  const std::string script = build_install_script(layout, sample_inputs(true));
  EXPECT_NE(script.find("'/tmp/a b;c/Library/LaunchDaemons/com.morvale.Kestrine_service.plist'"), std::string::npos);
  EXPECT_EQ(script.find(" /tmp/a b;c"), std::string::npos);
}

TEST(InstallScript, OnlyDigitsCountAsAUserId) {
  const std::pair<std::string, bool> cases[] = {
      {"501", true}, {"0", true}, {"", false}, {"501 ", false}, {"-1", false},
      {"5O1", false}, {"501;reboot", false}, {"٥٠١", false},
  };
  for (const auto& [uid, ok] : cases) EXPECT_EQ(is_numeric_uid(uid), ok) << uid;
}

}  // namespace
}  // namespace launcher
