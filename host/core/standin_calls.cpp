// The calls of the stand-in core that do more than answer the default of their result type:
// stores that the UI reads back, the events the UI waits for, the pretend session and a few
// fixed services. Security checks and permission probes have no entry: they answer false.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

#include <unistd.h>

#include "qvb_common/version.h"
#include "standin_sealed.h"
#include "standin_state.h"
#include "standin_translations.h"

namespace kestrine::standin {

namespace {

using Path = std::vector<std::string>;

// A fresh one-time password from the system's random source: as long as the stored length (6, 8
// or 10; 6 for anything else), of digits only when numeric passwords are allowed.
std::string oneTimePassword(Core& core) {
  static constexpr std::string_view kLetters = "abcdefghijkmnpqrstuvwxyz23456789";
  static constexpr std::string_view kDigits = "0123456789";
  auto option = [&core](const char* key) {
    const Json v = core.readStore({"options", key});
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  const std::string length = option("temporary-password-length");
  const int size = length == "8" ? 8 : length == "10" ? 10 : 6;
  const std::string_view alphabet = option("allow-numeric-one-time-password") == "Y" ? kDigits : kLetters;
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < size; ++i) out += alphabet[pick(random)];
  return out;
}

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json defaultKeyboardShortcuts() {
  auto binding = [](const char* action, Json mods, const char* key) {
    Json b = Json::object();
    b["action"] = action;
    b["mods"] = std::move(mods);
    b["key"] = key;
    return b;
  };
  return Json::array({binding("switch_display_next", {"primary", "alt"}, "arrow_right"),
                      binding("switch_display_prev", {"primary", "alt"}, "arrow_left"),
                      binding("send_ctrl_alt_del", {"primary", "alt"}, "delete"),
                      binding("reset_canvas", {"primary", "alt"}, "digit0"),
                      binding("toggle_fullscreen", {"primary", "alt"}, "f"),
                      binding("switch_tab_next", {"primary", "alt"}, "page_down"),
                      binding("switch_tab_prev", {"primary", "alt"}, "page_up"),
                      binding("close_tab", {"primary", "alt"}, "w"),
                      binding("toggle_view_only", {"primary", "alt"}, "v")});
}

// Whether a stored value can be handed back as the call's result type; types without a rule pass.
bool callsFitResultType(const Json& v, const std::string& resultType) {
  if (resultType == "String") return v.is_string();
  if (resultType == "bool") return v.is_boolean();
  if (resultType == "i32" || resultType == "i64" || resultType == "usize") return v.is_number_integer();
  if (resultType == "f64") return v.is_number();
  if (resultType == "StringList") {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
  }
  return true;
}

std::string callsJoinedPath(const Path& path) {
  std::string out;
  for (const auto& key : path) out += (out.empty() ? "" : ".") + key;
  return out;
}

// A value of another type than the call answers (a hand-edited or foreign state file) reads as
// unset, as a core reads an option it cannot parse; said once per key, not at every read.
Json callsStoredAnswer(Core& core, const Path& path, const std::string& resultType) {
  const Json v = core.readStore(path);
  if (v.is_null()) return defaultAnswer(resultType);
  if (callsFitResultType(v, resultType)) return v;
  static std::mutex reportedMutex;
  static std::set<std::string> reported;
  const std::string key = callsJoinedPath(path);
  bool first = false;
  {
    std::lock_guard guard(reportedMutex);
    first = reported.insert(key).second;
  }
  if (first) {
    std::fprintf(stderr, "stand-in: the stored %s is a %s where a %s belongs; read as unset\n", key.c_str(), v.type_name(),
                 resultType.c_str());
  }
  return defaultAnswer(resultType);
}

Answer value(Json v) { return Answer{std::move(v)}; }
Answer none() { return Answer{Json()}; }
// A store the state file cannot take is said to the caller, not only to standard error.
Answer storedOrRefused(std::string refused) {
  return refused.empty() ? none() : Answer::error("STORE_REFUSED", std::move(refused));
}

}  // namespace

std::unordered_map<std::string, Handler> makeHandlers(Core& core) {
  std::unordered_map<std::string, Handler> h;

  // Stores read back by the UI: getter -> (store, key arguments), setter -> (store, key arguments, value argument).
  auto store = [&](std::vector<const char*> getters, const char* setter, const char* name, std::vector<const char*> keys,
                   const char* valueArg) {
    auto pathOf = [name, keys](const Request& r) {
      Path path{name};
      for (const char* k : keys) path.push_back(r.text(k));
      return path;
    };
    for (const char* g : getters) {
      h[g] = [&core, pathOf](const Request& r) { return value(callsStoredAnswer(core, pathOf(r), r.call.result)); };
    }
    if (setter != nullptr) {
      h[setter] = [&core, pathOf, valueArg](const Request& r) {
        return storedOrRefused(core.writeStore(pathOf(r), r.args.value(valueArg, Json())));
      };
    }
  };
  store({"main_get_option", "main_get_option_sync"}, "main_set_option", "options", {"key"}, "value");
  store({"main_get_local_option"}, "main_set_local_option", "local", {"key"}, "value");
  store({"main_get_user_default_option"}, "main_set_user_default_option", "user_default", {"key"}, "value");
  // Like a core, the session defaults that were never chosen answer the core's own default.
  h["main_get_user_default_option"] = [&core](const Request& r) {
    static const std::map<std::string, std::string> kDefaults = {
        {"view_style", "original"}, {"scroll_style", "scrollauto"}, {"image_quality", "balanced"},
        {"codec-preference", "auto"}};
    const std::string key = r.text("key");
    const Json v = core.readStore({"user_default", key});
    if (v.is_string() && !v.get<std::string>().empty()) return value(v);
    const auto fallback = kDefaults.find(key);
    return value(fallback == kDefaults.end() ? std::string() : fallback->second);
  };
  store({"main_get_peer_option", "main_get_peer_option_sync"}, "main_set_peer_option", "peer", {"id", "key"}, "value");
  store({"main_get_peer_ovrin_option_sync"}, "main_set_peer_ovrin_option_sync", "peer_ui", {"id", "k"}, "v");
  store({"get_local_ovrin_option"}, "set_local_ovrin_option", "local_ui", {"k"}, "v");
  store({"get_local_kb_layout_type"}, "set_local_kb_layout_type", "kb_layout", {}, "kbLayoutType");
  store({"main_get_env"}, "main_set_env", "env", {"key"}, "value");
  store({"main_get_fav"}, "main_store_fav", "favs", {}, "favs");
  store({"main_load_ab"}, "main_save_ab", "ab", {}, "json");
  store({"main_load_group"}, "main_save_group", "group", {}, "json");
  h["main_clear_ab"] = [&core](const Request&) { return storedOrRefused(core.writeStore({"ab"}, Json())); };
  h["main_clear_group"] = [&core](const Request&) { return storedOrRefused(core.writeStore({"group"}, Json())); };
  h["main_get_options"] = [&core](const Request&) {
    const Json options = core.readStore({"options"});
    return value(text(options.is_object() ? options : Json::object()));
  };
  // The proxy is kept in the state file with its password sealed, as the service keeps it. Without a
  // machine id to seal with, the password is kept in memory only.
  auto socksPassword = std::make_shared<std::pair<std::mutex, std::string>>();
  h["main_set_socks"] = [&core, socksPassword](const Request& r) {
    const std::string proxy = r.text("proxy");
    const std::string password = proxy.empty() ? std::string() : r.text("password");
    const std::string stored = sealed::seal(password);
    if (!password.empty() && stored.empty())
      std::fprintf(stderr, "stand-in: no machine id to seal the proxy password with; it is kept until the program ends\n");
    std::string refused = core.writeStore(
        {"socks"}, proxy.empty() ? Json() : Json{{"proxy", proxy}, {"username", r.text("username")}, {"password", stored}});
    if (!refused.empty()) return storedOrRefused(std::move(refused));
    std::lock_guard guard(socksPassword->first);
    socksPassword->second = stored.empty() ? password : std::string();
    return none();
  };
  h["main_get_socks"] = [&core, socksPassword](const Request&) {
    const Json socks = core.readStore({"socks"});
    if (!socks.is_object() || !socks.value("proxy", Json()).is_string()) return value(Json::array());
    std::string password;
    if (const Json stored = socks.value("password", Json()); stored.is_string() && !stored.get<std::string>().empty()) {
      password = sealed::open(stored.get<std::string>()).value_or(std::string());
    } else {
      std::lock_guard guard(socksPassword->first);
      password = socksPassword->second;
    }
    return value(Json::array({socks["proxy"], socks.value("username", std::string()), password}));
  };

  // Global events the UI waits for.
  // The pretend warp of the local cursor (relative mouse mode): reported as done; the call log shows where.
  h["main_set_cursor_position"] = [](const Request&) { return value(true); };
  h["main_get_software_update_url"] = [&core](const Request&) {
    return core.emitGlobal({{"name", "check_software_update_finish"}, {"url", ""}}), none();
  };
  // The caller is not known to the core: the main window changes theme and language, the others follow.
  h["main_change_theme"] = [&core](const Request& r) {
    core.emitGlobal({{"name", "theme"}, {"dark", r.text("dark")}}, [](const std::string& app) { return app != "main"; });
    return none();
  };
  h["main_change_language"] = [&core](const Request& r) {
    core.emitGlobal({{"name", "language"}, {"lang", r.text("lang")}}, [](const std::string& app) { return app != "main"; });
    return none();
  };

  // Identity: the stand-in's own id (kept in the state, "123 456 789" style digits) and a
  // one-time password made fresh for each process.
  h["main_get_my_id"] = [&core](const Request&) {
    const Json id = core.readStore({"id"});
    return value(id.is_string() ? id : Json("100200300"));
  };
  auto password = std::make_shared<std::pair<std::mutex, std::string>>();
  password->second = oneTimePassword(core);
  h["main_get_temporary_password"] = [password](const Request&) {
    std::lock_guard guard(password->first);
    return value(password->second);
  };
  h["main_update_temporary_password"] = [&core, password](const Request&) {
    std::string fresh = oneTimePassword(core);
    std::lock_guard guard(password->first);
    password->second = std::move(fresh);
    return none();
  };

  // Fixed services.
  h["main_get_version"] = [](const Request&) { return value(kStandinVersion); };
  h["main_get_app_name"] = h["main_get_app_name_sync"] = [](const Request&) { return value(std::string(kProductName)); };
  // The longest password, PIN or proxy password the core seals; the fields cut what is typed there.
  h["main_max_encrypt_len"] = [](const Request&) { return value(kMaxEncryptLen); };
  // A trailing "/r" or "\\r" asks for a relay; the id without it is the one to connect to.
  h["main_handle_relay_id"] = [](const Request& r) {
    std::string id = r.text("id");
    if (id.size() > 2 && (id.ends_with("/r") || id.ends_with("\\r"))) id.resize(id.size() - 2);
    return value(id);
  };
  h["main_uri_prefix_sync"] = [](const Request&) { return value("kestrine://"); };
  // What a login says of this device: its name, the system the stand-in runs on, and its kind.
  h["main_get_login_device_info"] = [](const Request&) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    const Json info = {{"name", std::string(name)}, {"os", "linux"}, {"type", "client"}};
    return value(info.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  h["get_double_click_time"] = [](const Request&) { return value(500); };
  // A new key on every call, as texture keys must be.
  h["get_next_texture_key"] = [next = std::make_shared<std::atomic<int32_t>>(1)](const Request&) {
    return value(next->fetch_add(1));
  };
  h["translate"] = [](const Request& r) { return value(translateKey(r.text("name"))); };
  h["version_to_number"] = [](const Request& r) { return value(qvb_common::get_version_number(r.text("v"))); };
  h["main_get_langs"] = [](const Request&) { return value(text(Json::array({Json::array({"en", "English"})}))); };
  // The core's default in-session shortcuts; the UI leaves out what its platform does not seed.
  h["main_get_default_keyboard_shortcuts"] = [](const Request&) { return value(text(defaultKeyboardShortcuts())); };

  // The pretend session.
  auto sid = [](const Request& r) { return r.text("sessionId"); };
  h["session_add_sync"] = [&core, sid](const Request& r) {
    // The administrator flag of a terminal belongs to the one terminal that reads it.
    if (r.args.value("isTerminal", false)) core.writeStore({"env", "IS_TERMINAL_ADMIN"}, Json());
    // Only a desktop session streams its picture; the others' windows have no use for frames.
    const bool frames = !(r.args.value("isFileTransfer", false) || r.args.value("isPortForward", false) ||
                          r.args.value("isRdp", false) || r.args.value("isTerminal", false));
    return value(core.addSession(sid(r), r.text("id"), frames) ? "" : "The session exists already");
  };
  h["session_add_existed_sync"] = [&core, sid](const Request& r) {
    return value(core.hasSession(sid(r)) ? "" : "No such session");
  };
  h["session_close"] = [&core, sid](const Request& r) {
    closeSessionTerminals(sid(r));
    return core.closeSession(sid(r)), none();
  };
  h["session_get_rgba_size"] = [&core, sid](const Request& r) {
    return value(core.frameSize(sid(r), static_cast<uint64_t>(r.number("display"))));
  };
  h["session_next_rgba"] = [&core, sid](const Request& r) {
    return core.acknowledge(sid(r), static_cast<uint64_t>(r.number("display"))), none();
  };
  h["session_send_mouse"] = [&core, sid](const Request& r) {
    const Json mouse = Json::parse(r.text("msg"), nullptr, false);
    if (mouse.is_object()) core.movePointer(sid(r), mouse);
    return none();
  };
  h["session_get_cursor_shape"] = [](const Request& r) {
    return r.text("id") == "1" ? value(cursorShapeAnswer()) : none();
  };
  h["session_get_platform"] = [](const Request&) { return value("Linux"); };
  // A size the pretend display does not offer is ignored, as a peer ignores it.
  h["session_change_resolution"] = [&core, sid](const Request& r) {
    core.changeResolution(sid(r), static_cast<uint64_t>(std::max<int64_t>(0, r.number("display"))),
                          static_cast<int>(r.number("width")), static_cast<int>(r.number("height")));
    return none();
  };
  // The pretend peer sends raw frames: there is no codec to choose.
  h["session_alternative_codecs"] = [](const Request&) {
    return value(text(Json{{"vp8", false}, {"av1", false}, {"h264", false}, {"h265", false}}));
  };
  h["peer_get_sessions_count"] = [&core](const Request& r) { return value(core.sessionsOfPeer(r.text("id"))); };

  // Session settings read back: setter -> getter, keyed by a fixed name or by an argument.
  auto setting = [&](const char* setter, std::vector<const char*> getters, const char* key, const char* keyArg,
                     const char* valueArg) {
    auto keyOf = [key, keyArg](const Request& r) { return keyArg != nullptr ? std::string(key) + r.text(keyArg) : key; };
    h[setter] = [&core, sid, keyOf, valueArg](const Request& r) {
      return core.setSessionSetting(sid(r), keyOf(r), r.args.value(valueArg, Json())), none();
    };
    for (const char* g : getters) {
      h[g] = [&core, sid, keyOf](const Request& r) {
        Json v = core.sessionSetting(sid(r), keyOf(r));
        if (v.is_null()) return value(defaultAnswer(r.call.result));
        if (std::string(r.call.result) == "Int32List?") v = Json::array({v});
        return value(v);
      };
    }
  };
  setting("session_set_view_style", {"session_get_view_style"}, "view_style", nullptr, "value");
  // As a core does, a session without its own view style takes the user's default, "original"
  // when none was chosen.
  h["session_get_view_style"] = [&core, sid](const Request& r) {
    Json v = core.sessionSetting(sid(r), "view_style");
    if (v.is_null() || v == Json("")) v = core.readStore({"user_default", "view_style"});
    if (v.is_null() || v == Json("")) v = "original";
    return value(v);
  };
  setting("session_set_image_quality", {"session_get_image_quality"}, "image_quality", nullptr, "value");
  setting("session_set_custom_image_quality", {"session_get_custom_image_quality"}, "custom_image_quality", nullptr,
          "value");
  setting("session_set_keyboard_mode", {"session_get_keyboard_mode"}, "keyboard_mode", nullptr, "value");
  // The pretend peer takes keys as physical keys (map mode: the key events it matches shortcuts
  // on) and as named keys (legacy mode). It has no keyboard layout to translate characters by.
  h["session_is_keyboard_mode_supported"] = [](const Request& r) {
    const std::string mode = r.text("mode");
    return value(mode == "map" || mode == "legacy");
  };
  // Nothing records the pretend peer (it says so with its permissions): a request to start is
  // answered as a core answers a recording that did not start.
  h["session_record_screen"] = [&core, sid](const Request& r) {
    core.queueSessionEvent(sid(r), text(Json{{"name", "record_status"}, {"start", "false"}}));
    return none();
  };
  setting("session_set_reverse_mouse_wheel", {"session_get_reverse_mouse_wheel_sync"}, "reverse_mouse_wheel", nullptr,
          "value");
  setting("session_set_scroll_style", {"session_get_scroll_style"}, "scroll_style", nullptr, "value");
  setting("session_set_edge_scroll_edge_thickness", {"session_get_edge_scroll_edge_thickness"}, "edge_thickness",
          nullptr, "value");
  setting("session_set_trackpad_speed", {"session_get_trackpad_speed"}, "trackpad_speed", nullptr, "value");
  setting("session_set_displays_as_individual_windows", {"session_get_displays_as_individual_windows"},
          "individual_windows", nullptr, "value");
  setting("session_set_use_all_my_displays_for_the_remote_session",
          {"session_get_use_all_my_displays_for_the_remote_session"}, "all_my_displays", nullptr, "value");
  setting("session_set_ovrin_option", {"session_get_ovrin_option"}, "ui:", "k", "v");
  // A session's peer options are the peer's: kept in its stored options for its later sessions
  // (remembered folders, the hidden-files choice, ...), a password among them sealed.
  auto secretOption = [](const std::string& name) { return std::string_view(name).ends_with("password"); };
  // The same options written and read by peer id: a password among them sealed too.
  h["main_set_peer_option"] = [&core, secretOption](const Request& r) {
    const std::string key = r.text("key");
    const std::string given = r.text("value");
    if (!secretOption(key)) return storedOrRefused(core.writeStore({"peer", r.text("id"), key}, given));
    const std::string stored = sealed::seal(given);
    if (!given.empty() && stored.empty()) return Answer::error("NO_MACHINE_KEY", "No machine id to seal the password with");
    return storedOrRefused(core.writeStore({"peer", r.text("id"), key}, stored));
  };
  for (const char* getter : {"main_get_peer_option", "main_get_peer_option_sync"}) {
    h[getter] = [&core, secretOption](const Request& r) {
      const std::string key = r.text("key");
      const Json v = core.readStore({"peer", r.text("id"), key});
      if (!v.is_string()) return value("");
      return value(secretOption(key) ? sealed::open(v.get<std::string>()).value_or(std::string()) : v.get<std::string>());
    };
  }
  h["session_peer_option"] = [&core, secretOption](const Request& r) {
    const std::string peer = core.sessionPeer(r.text("sessionId"));
    if (peer.empty()) return none();
    const std::string name = r.text("name");
    const std::string given = r.text("value");
    std::string stored = secretOption(name) ? sealed::seal(given) : given;
    if (!given.empty() && stored.empty()) {
      // No machine id to seal with: this session keeps it, the state file never sees it.
      core.setSessionSetting(r.text("sessionId"), "secret:" + name, given);
      return none();
    }
    return storedOrRefused(core.writeStore({"peer", peer, name}, stored));
  };
  auto peerOption = [&core, secretOption](const Request& r, const std::string& name) -> Json {
    const std::string peer = core.sessionPeer(r.text("sessionId"));
    if (peer.empty()) return Json();
    if (const Json kept = core.sessionSetting(r.text("sessionId"), "secret:" + name); kept.is_string()) return kept;
    const Json v = core.readStore({"peer", peer, name});
    if (!v.is_string()) return Json();
    if (!secretOption(name)) return v;
    return sealed::open(v.get<std::string>()).value_or(std::string());
  };
  h["session_get_peer_option"] = [peerOption](const Request& r) {
    const Json v = peerOption(r, r.text("name"));
    return value(v.is_null() ? Json("") : v);
  };
  // session_get_option reads what session_peer_option wrote (its key argument is "arg").
  h["session_get_option"] = [peerOption](const Request& r) {
    const Json v = peerOption(r, r.text("arg"));
    return value(v.is_null() || v == Json("") ? Json() : v);
  };
  h["session_toggle_option"] = [&core, sid](const Request& r) {
    const std::string key = "toggle:" + r.text("value");
    const Json v = core.sessionSetting(sid(r), key);
    core.setSessionSetting(sid(r), key, !(v.is_boolean() && v.get<bool>()));
    return none();
  };
  h["session_get_toggle_option"] = h["session_get_toggle_option_sync"] = [&core, sid](const Request& r) {
    const Json v = core.sessionSetting(sid(r), "toggle:" + r.text("arg"));
    return value(v.is_boolean() ? v : defaultAnswer(r.call.result));
  };
  addSessionEventHandlers(core, h);
  // Wraps session_close; main_reload_keyboard_shortcuts re-reads the bindings it matches.
  addShortcutHandlers(core, h);
  addTerminalHandlers(core, h);
  addFileHandlers(core, h);
  addSessionPromptHandlers(core, h);
  addSessionAuditHandlers(core, h);
  addCmHandlers(core, h);
  addGeneralSettingsHandlers(core, h);
  addAccountTokenHandlers(core, h);
  // Wraps main_get_common_sync of the file handlers.
  addNetworkHandlers(core, h);
  addSecuritySettingsHandlers(core, h);
  addTwoFactorHandlers(core, h);
  addCustomClientHandlers(core, h);
  addLocalDeviceHandlers(core, h);
  addRecentSessionHandlers(core, h);
  addHomeHandlers(core, h);
  addPeerListHandlers(core, h);
  // Wraps the peer record the peer lists answer, so it comes after them.
  addPortForwardHandlers(core, h);
  // Wraps session_add_sync to remember the last session's peer.
  addConnectStatusHandlers(core, h);
  // No hardware decoder and no way to hide the screen here (the privacy-mode list is empty).
  h["main_supported_hwdecodings"] = [](const Request&) { return value(Json(R"({"h264":false,"h265":false})")); };
  h["main_default_privacy_mode_impl"] = [](const Request&) { return value(Json("")); };
  // Wraps the common getters and setter, so it comes last.
  addUpdateHandlers(core, h);
  return h;
}

}  // namespace kestrine::standin
