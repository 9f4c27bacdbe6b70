// The custom-client configuration of the stand-in, from the script's "custom_client" entry:
//   {"switches": {"is_custom_client": true, "is_outgoing_only": false, ...},
//    "buildin": {"hide-general-settings": "Y", ...},
//    "fixed": {"theme": "dark", ...},     // pinned options: read as given, never written
//    "license": "...", "fingerprint": "..."}
// A write of a fixed option fails and is reported on stderr, so a test sees every write the UI
// should not have made.
#include <cstdio>
#include <functional>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

Json member(const Json& entry, const char* name) {
  if (!entry.is_object()) return Json();
  const auto it = entry.find(name);
  return it == entry.end() ? Json() : *it;
}

// The pinned value of a fixed option, or null when the option is not fixed.
Json fixedValue(Core& core, const std::string& key) {
  const Json fixed = member(core.scriptEntry("custom_client"), "fixed");
  if (!fixed.is_object()) return Json();
  const auto it = fixed.find(key);
  if (it == fixed.end()) return Json();
  return it->is_string() ? *it : Json(it->dump());
}

std::string textOf(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

void addCustomClientHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  for (const char* name : {"is_custom_client", "is_outgoing_only", "is_incoming_only", "is_disable_settings",
                           "is_disable_account", "is_disable_ab", "is_disable_group_panel"}) {
    h[name] = [&core, name](const Request&) {
      const Json v = member(member(core.scriptEntry("custom_client"), "switches"), name);
      return Answer{Json(v.is_boolean() && v.get<bool>())};
    };
  }
  h["main_get_buildin_option"] = [&core](const Request& r) {
    return Answer{Json(textOf(member(member(core.scriptEntry("custom_client"), "buildin"), r.text("key").c_str())))};
  };
  h["main_is_option_fixed"] = [&core](const Request& r) { return Answer{Json(!fixedValue(core, r.text("key")).is_null())}; };

  // The option store's own handlers answer whatever is not fixed.
  for (const char* getter : {"main_get_option", "main_get_option_sync"}) {
    Handler inner = h[getter];
    h[getter] = [&core, inner](const Request& r) {
      const Json pinned = fixedValue(core, r.text("key"));
      return pinned.is_null() ? inner(r) : Answer{pinned};
    };
  }
  Handler setOption = h["main_set_option"];
  h["main_set_option"] = [&core, setOption](const Request& r) {
    const std::string key = r.text("key");
    if (fixedValue(core, key).is_null()) return setOption(r);
    std::fprintf(stderr, "stand-in core: refused main_set_option of the fixed option \"%s\"\n", key.c_str());
    return Answer::error("FIXED_OPTION", "The option " + key + " is fixed by the custom-client configuration");
  };

  h["main_get_license"] = [&core](const Request&) {
    return Answer{Json(textOf(member(core.scriptEntry("custom_client"), "license")))};
  };
  h["main_get_build_date"] = [](const Request&) { return Answer{Json(std::string(__DATE__ " " __TIME__))}; };
  // The stand-in has no key pair: its fingerprint is a pretend one, made from its id, unless scripted.
  h["main_get_fingerprint"] = [&core](const Request&) {
    const std::string scripted = textOf(member(core.scriptEntry("custom_client"), "fingerprint"));
    if (!scripted.empty()) return Answer{Json(scripted)};
    const Json id = core.readStore({"id"});
    const size_t seed = std::hash<std::string>{}(id.is_string() ? id.get<std::string>() : "100200300");
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", seed);
    std::string out;
    for (int i = 0; i < 16; i += 4) out += (out.empty() ? "" : " ") + std::string(hex + i, 4);
    return Answer{Json(out)};
  };
}

}  // namespace kestrine::standin
