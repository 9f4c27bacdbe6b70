// What the home page reads of the stand-in: the core's error text, whether the product and its
// background service are installed, a newer version with its update address, and the permanent
// password. All from the script's "home" entry:
//   {"home": {"error": "...", "installed": true, "daemon_installed": false,
//             "update": {"version": "1.4.2", "url": "https://..."}, "preset_password": true}}
// The permanent password is held in memory only: it never reaches the state file or the log.
// Permission probes have no entry here: they answer false unless scripted.
#include <memory>
#include <mutex>
#include <optional>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

Json member(const Json& entry, const char* name) {
  if (!entry.is_object()) return Json();
  const auto it = entry.find(name);
  return it == entry.end() ? Json() : *it;
}

bool flag(Core& core, const char* name) {
  const Json v = member(core.scriptEntry("home"), name);
  return v.is_boolean() && v.get<bool>();
}

std::string textOf(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

struct PermanentPassword {
  std::mutex lock;
  std::optional<std::string> local;  // set through main_set_permanent_password_with_result
};

}  // namespace

void addHomeHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  h["main_get_error"] = [&core](const Request&) { return Answer{Json(textOf(member(core.scriptEntry("home"), "error")))}; };
  h["main_is_installed"] = [&core](const Request&) { return Answer{Json(flag(core, "installed"))}; };
  // Asked with prompt true the real core starts the install; the stand-in installs nothing.
  h["main_is_installed_daemon"] = [&core](const Request&) { return Answer{Json(flag(core, "daemon_installed"))}; };
  h["main_get_new_version"] = [&core](const Request&) {
    return Answer{Json(textOf(member(member(core.scriptEntry("home"), "update"), "version")))};
  };
  h["main_get_software_update_url"] = [&core](const Request&) {
    const std::string url = textOf(member(member(core.scriptEntry("home"), "update"), "url"));
    core.emitGlobal({{"name", "check_software_update_finish"}, {"url", url}});
    return Answer{Json()};
  };
  h["is_preset_password"] = [&core](const Request&) { return Answer{Json(flag(core, "preset_password"))}; };

  auto password = std::make_shared<PermanentPassword>();
  h["main_set_permanent_password_with_result"] = [password](const Request& r) {
    const std::string value = r.text("password");
    std::lock_guard<std::mutex> guard(password->lock);
    if (value.empty()) {
      password->local.reset();
    } else {
      password->local = value;
    }
    return Answer{Json(true)};
  };
  Handler common = h["main_get_common"];
  h["main_get_common"] = [&core, password, common](const Request& r) {
    const std::string key = r.text("key");
    if (key == "local-permanent-password-set" || key == "permanent-password-set") {
      bool set = false;
      {
        std::lock_guard<std::mutex> guard(password->lock);
        set = password->local.has_value();
      }
      if (key == "permanent-password-set") set = set || flag(core, "preset_password");
      return Answer{Json(set ? "true" : "false")};
    }
    return common ? common(r) : Answer{Json("")};
  };
}

}  // namespace kestrine::standin
