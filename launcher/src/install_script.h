#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "layout.h"
#include "product_settings.h"

namespace launcher {

inline constexpr char kProductBundleId[] = "com.morvale.kestrine";
inline constexpr char kDaemonLabel[] = "com.morvale.Kestrine_service";
inline constexpr char kAgentLabel[] = "com.morvale.Kestrine_server";

// What the root script is built from besides the layout.
struct InstallScriptInputs {
  std::string uid;                 // digits only; checked by the caller before building
  bool copy_app = false;           // replace the installed bundle with the carried one
  std::filesystem::path carried;   // the carried Kestrine.app (used when copy_app)
  std::string build;               // the carried build text, trimmed
  OptionPairs options;             // wanted server options, in their order
  // A 0600 file in the user's private launcher folder holding the shared access password and a line
  // break: the script reads it at the end, so the password is in no argument vector of the prompt or
  // the script's shell.
  std::filesystem::path password_file;
};

// Whether `uid` is a non-empty run of ASCII digits: it goes unquoted into a script that runs as root.
bool is_numeric_uid(std::string_view uid);

// The two launchd job definitions as XML property lists.
std::string daemon_job_definition(const Layout& layout);
std::string agent_job_definition(const Layout& layout);

// The server process command line: the product executable, a blank, "--server".
std::string server_command_line(const Layout& layout);

// The whole root script, one command per line. Its exit status tells what failed:
// 2 the product could not be put in place, 3 a server option did not read back, 4 the jobs could not be
// written or the server process did not start, 5 the password file was unreadable or empty, or the
// product did not accept the password.
//
// The installed bundle is only replaced once the new copy is complete and runs: it is copied beside the
// old one first and the two are swapped by renames, the old one coming back if the swap fails. The
// progress file lies in the user's temporary folder, so root never writes it: the step is written by
// the user's own account.
std::string build_install_script(const Layout& layout, const InstallScriptInputs& inputs);

}  // namespace launcher
