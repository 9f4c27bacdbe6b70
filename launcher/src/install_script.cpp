#include "install_script.h"

#include <algorithm>
#include <cctype>

#include "mac.h"
#include "text_util.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// Words the script leaves unquoted (the product's fixed paths and labels) stay as they are; a re-rooted
// path that holds anything a shell would read specially is quoted after all.
std::string word(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == ':' || c == '+' ||
           c == ',' || c == '@' || c == '%';
  });
  return plain ? std::string(text) : mac::quote(text);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

class PlistWriter {
 public:
  PlistWriter() {
    text_ =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
  }
  PlistWriter& key(std::string_view name) { return line("<key>" + xml_escape(name) + "</key>"); }
  PlistWriter& string(std::string_view value) { return line("<string>" + xml_escape(value) + "</string>"); }
  PlistWriter& boolean(bool value) { return line(value ? "<true/>" : "<false/>"); }
  PlistWriter& integer(long value) { return line("<integer>" + std::to_string(value) + "</integer>"); }
  PlistWriter& open(std::string_view element) {
    line("<" + std::string(element) + ">");
    ++depth_;
    return *this;
  }
  PlistWriter& close(std::string_view element) {
    --depth_;
    return line("</" + std::string(element) + ">");
  }
  std::string finish() { return text_ + "</dict>\n</plist>\n"; }

 private:
  PlistWriter& line(const std::string& content) {
    text_ += std::string(depth_, '\t') + content + "\n";
    return *this;
  }
  std::string text_;
  int depth_ = 1;
};

std::string working_folder(const Layout& layout) { return path_text(layout.kestrine_exe().parent_path()) + "/"; }

}  // namespace

bool is_numeric_uid(std::string_view uid) {
  return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string daemon_job_definition(const Layout& layout) {
  PlistWriter plist;
  plist.key("Label").string(kDaemonLabel);
  plist.key("AssociatedBundleIdentifiers").string(kProductBundleId);
  plist.key("KeepAlive").boolean(true);
  plist.key("ThrottleInterval").integer(1);
  plist.key("ProgramArguments").open("array").string(path_text(layout.service_exe())).close("array");
  plist.key("RunAtLoad").boolean(true);
  plist.key("WorkingDirectory").string(working_folder(layout));
  plist.key("StandardErrorPath").string("/var/log/kestrine_service.err");
  plist.key("StandardOutPath").string("/var/log/kestrine_service.out");
  return plist.finish();
}

std::string agent_job_definition(const Layout& layout) {
  PlistWriter plist;
  plist.key("Label").string(kAgentLabel);
  plist.key("AssociatedBundleIdentifiers").string(kProductBundleId);
  plist.key("LimitLoadToSessionType").open("array").string("LoginWindow").string("Aqua").close("array");
  plist.key("KeepAlive").open("dict");
  plist.key("SuccessfulExit").boolean(false).key("AfterInitialDemand").boolean(false);
  plist.close("dict");
  plist.key("ThrottleInterval").integer(1);
  plist.key("RunAtLoad").boolean(true);
  plist.key("ProgramArguments").open("array").string(path_text(layout.kestrine_exe())).string("--server").close("array");
  plist.key("WorkingDirectory").string(working_folder(layout));
  plist.key("ProcessType").string("Interactive");
  return plist.finish();
}

std::string server_command_line(const Layout& layout) { return path_text(layout.kestrine_exe()) + " --server"; }

std::string build_install_script(const Layout& layout, const InstallScriptInputs& in) {
  const std::string launchctl = word(layout.script_tool("launchctl"));
  const std::string sleep = word(layout.script_tool("sleep"));
  const std::string uid = in.uid;
  const std::string agent_target = "gui/" + uid + "/" + kAgentLabel;
  const std::string daemon_target = std::string("system/") + kDaemonLabel;
  const std::string app_path = path_text(layout.kestrine_app());
  const std::string app = word(app_path);
  const std::string fresh = word(app_path + ".new");
  const std::string previous = word(app_path + ".old");
  const std::string exe = mac::quote(path_text(layout.kestrine_exe()));
  const std::string fresh_exe = mac::quote(app_path + ".new/Contents/MacOS/Kestrine");
  const std::string daemon_file = word(path_text(layout.daemon_job_file()));
  const std::string agent_file = word(path_text(layout.agent_job_file()));
  const std::string root_settings = word(path_text(layout.root_settings_folder()));
  const std::string progress = mac::quote(path_text(layout.progress_file()));
  // The progress file is in the user's own folder: writing it as root would follow whatever link the
  // user put there, so the step is written by the user's account.
  auto progress_step = [&](char step) {
    return word(layout.script_tool("sudo")) + " -u '#" + uid + "' /bin/sh -c 'echo " + step +
           " > \"$1\"' sh " + progress;
  };

  std::string script;
  auto line = [&](const std::string& text) { script += text + "\n"; };

  if (in.copy_app) {
    // The new bundle is complete and runs before anything of the old one is stopped or touched.
    line("rm -rf " + fresh + " && " + word(layout.script_tool("ditto")) + " " + mac::quote(path_text(in.carried)) +
         " " + fresh + " && test -x " + fresh_exe + " || { rm -rf " + fresh + "; exit 2; }");
    line(launchctl + " bootout " + agent_target + " 2>/dev/null");
    line(launchctl + " bootout " + daemon_target + " 2>/dev/null");
    line(word(layout.script_tool("pkill")) + " -x Kestrine; " + sleep + " 1");
    line("rm -rf " + previous + "; if [ -e " + app + " ]; then mv " + app + " " + previous + " || { rm -rf " + fresh +
         "; exit 2; }; fi");
    line("mv " + fresh + " " + app + " || { rm -rf " + fresh + "; mv " + previous + " " + app +
         " 2>/dev/null; exit 2; }");
    line("rm -rf " + previous);
    line(word(layout.script_tool("xattr")) + " -dr com.apple.quarantine " + app + " 2>/dev/null");
    line("mkdir -p " + mac::quote(path_text(layout.build_marker().parent_path())) + " && printf %s " +
         mac::quote(in.build) + " > " + mac::quote(path_text(layout.build_marker())));
    line("for p in ScreenCapture Accessibility ListenEvent; do " + word(layout.script_tool("tccutil")) +
         " reset $p " + kProductBundleId + " >/dev/null 2>&1; done");
  }

  line("test -x " + exe + " || exit 2");
  line(progress_step('2'));
  line("printf %s " + mac::quote(daemon_job_definition(layout)) + " > " + daemon_file + " || exit 4");
  line("printf %s " + mac::quote(agent_job_definition(layout)) + " > " + agent_file + " || exit 4");
  line(word(layout.script_tool("chown")) + " root:wheel " + daemon_file + " " + agent_file + "; chmod 644 " +
       daemon_file + " " + agent_file);
  line("mkdir -p " + root_settings);
  const fs::path settings_folder =
      layout.home() ? *layout.home() / "Library/Preferences/com.morvale.Kestrine" : fs::path();
  line("cp " + mac::quote(path_text(settings_folder / "Kestrine.toml")) + " " +
       mac::quote(path_text(settings_folder / "Kestrine2.toml")) + " " + root_settings + "/ 2>/dev/null");
  line(launchctl + " bootout " + daemon_target + " 2>/dev/null");
  line(launchctl + " bootstrap system " + daemon_file + " || " + launchctl + " load -w " + daemon_file);
  line(launchctl + " bootout " + agent_target + " 2>/dev/null; " + sleep + " 1");
  line(launchctl + " bootstrap gui/" + uid + " " + agent_file + " || " + launchctl + " asuser " + uid + " " +
       launchctl + " load -w " + agent_file);
  line("i=0; until " + word(layout.script_tool("pgrep")) + " -f " + mac::quote(server_command_line(layout)) +
       " >/dev/null; do i=$((i+1)); [ $i -gt 20 ] && exit 4; " + sleep + " 1; done");
  line(sleep + " 3");
  line(progress_step('3'));

  for (const auto& [key, value] : in.options) {
    line(exe + " --option " + word(key) + " " + mac::quote(value));
    line("[ \"$(" + exe + " --option " + word(key) + " | tail -n 1)\" = " + mac::quote(value) + " ] || exit 3");
  }

  // The shell's own `read`: no further process ever sees the file's content before the product does.
  line("IFS= read -r pw < " + mac::quote(path_text(in.password_file)) + " && [ -n \"$pw\" ] || exit 5");
  line("i=0; until " + exe + " --password \"$pw\" | grep -q 'Done!'; do i=$((i+1)); [ $i -gt 5 ] && exit 5; " +
       sleep + " 2; done");
  line("exit 0");
  return script;
}

}  // namespace launcher
