// What the home page reads of the stand-in: the core's error text, whether the product and its
// background service are installed, a newer version with its update address, and the permanent
// password. All from the script's "home" entry:
//   {"home": {"error": "...", "installed": true, "daemon_installed": false,
//             "update": {"version": "1.4.2", "url": "https://..."}, "preset_password": true}}
// The permanent password is kept as the service keeps it: in the state file only as its salted,
// sealed digest (standin_sealed.h), never in clear and never in the log.
// Permission probes have no entry here: they answer false unless scripted.
#include <memory>
#include <mutex>
#include <optional>

#include "standin_sealed.h"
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

  // {"permanent_password": {"storage": "01...", "salt": "..."}}; the salt stays when the password goes.
  h["main_set_permanent_password_with_result"] = [&core](const Request& r) {
    const std::string value = r.text("password");
    if (value.empty()) return Answer{Json(core.writeStore({"permanent_password", "storage"}, Json()).empty())};
    if (value.size() > static_cast<size_t>(kMaxEncryptLen)) return Answer{Json(false)};
    const Json kept = core.readStore({"permanent_password", "salt"});
    const std::string salt = kept.is_string() && !kept.get<std::string>().empty() ? kept.get<std::string>() : sealed::newSalt();
    const std::string storage = sealed::passwordStorage(value, salt);
    if (storage.empty() || salt.empty()) return Answer{Json(false)};  // nothing to seal with: unchanged
    // Not stored is answered as not set, so that the dialog does not show it as done.
    return Answer{Json(core.writeStore({"permanent_password"}, Json{{"storage", storage}, {"salt", salt}}).empty())};
  };
  Handler common = h["main_get_common"];
  h["main_get_common"] = [&core, common](const Request& r) {
    const std::string key = r.text("key");
    if (key == "local-permanent-password-set" || key == "permanent-password-set") {
      const Json storage = core.readStore({"permanent_password", "storage"});
      bool set = storage.is_string() && !storage.get<std::string>().empty();
      if (key == "permanent-password-set") set = set || flag(core, "preset_password");
      return Answer{Json(set ? "true" : "false")};
    }
    return common ? common(r) : Answer{Json("")};
  };
}

}  // namespace kestrine::standin
