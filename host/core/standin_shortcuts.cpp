// The in-session keyboard shortcuts as a core matches them on the keys a controlling session sends
// (the key-event path of session_handle_ovrin_key_event; the raw legacy path matches in the UI):
// a first key-down whose key and held modifiers are a binding of the local option
// "keyboard-shortcuts" (on, not passed through) becomes the session event "shortcut_triggered".
// The option is read when first needed and again on main_reload_keyboard_shortcuts.
#include <optional>
#include <set>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

// The key names of the physical keys (USB HID usages of the keyboard page, low 16 bits).
std::optional<std::string> keyName(int usage) {
  if (usage >= 0x04 && usage <= 0x1D) return std::string(1, static_cast<char>('a' + usage - 0x04));
  if (usage >= 0x1E && usage <= 0x26) return "digit" + std::to_string(usage - 0x1E + 1);
  if (usage >= 0x3A && usage <= 0x45) return "f" + std::to_string(usage - 0x3A + 1);
  switch (usage) {
    case 0x27: return "digit0";
    case 0x28:
    case 0x58: return "enter";
    case 0x2A: return "backspace";
    case 0x2B: return "tab";
    case 0x2C: return "space";
    case 0x49: return "insert";
    case 0x4A: return "home";
    case 0x4B: return "page_up";
    case 0x4C: return "delete";
    case 0x4D: return "end";
    case 0x4E: return "page_down";
    case 0x4F: return "arrow_right";
    case 0x50: return "arrow_left";
    case 0x51: return "arrow_down";
    case 0x52: return "arrow_up";
    default: return std::nullopt;
  }
}

// The modifier a usage is: Control, Shift, Alt and GUI (Command, the platform's primary modifier),
// left and right.
std::optional<std::string> modifierName(int usage) {
  switch (usage) {
    case 0xE0:
    case 0xE4: return "ctrl";
    case 0xE1:
    case 0xE5: return "shift";
    case 0xE2:
    case 0xE6: return "alt";
    case 0xE3:
    case 0xE7: return "primary";
    default: return std::nullopt;
  }
}

class ShortcutMatcher {
 public:
  explicit ShortcutMatcher(Core& core) : core_(core) {}

  void reload() {
    std::lock_guard lock(mutex_);
    config_ = read();
  }

  // A key of a session; the action it triggers, if any.
  std::optional<std::string> key(const std::string& session, int usage, bool down) {
    std::lock_guard lock(mutex_);
    Keys& keys = sessions_[session];
    if (const auto mod = modifierName(usage)) {
      if (down) {
        keys.modifiers.insert(usage);
      } else {
        keys.modifiers.erase(usage);
      }
      return std::nullopt;
    }
    if (!down) {
      keys.fired.erase(usage);
      return std::nullopt;
    }
    if (keys.fired.contains(usage)) return std::nullopt;  // a repeat of a key that fired
    std::set<std::string> held;
    for (int m : keys.modifiers) held.insert(*modifierName(m));
    const std::optional<std::string> action = match(usage, held);
    if (action) keys.fired.insert(usage);
    return action;
  }

  void forget(const std::string& session) {
    std::lock_guard lock(mutex_);
    sessions_.erase(session);
  }

 private:
  struct Keys {
    std::set<int> modifiers;
    std::set<int> fired;
  };
  static bool modifierIsKnown(const std::string& m) {
    return m == "primary" || m == "ctrl" || m == "alt" || m == "shift";
  }
  // With the lock held.
  std::optional<std::string> match(int usage, const std::set<std::string>& held) {
    const std::optional<std::string> name = keyName(usage);
    if (!name || held.empty()) return std::nullopt;
    if (!config_) config_ = read();
    const Json& c = *config_;
    if (!c.is_object() || c.value("enabled", Json()) != Json(true) || c.value("pass_through", Json()) == Json(true)) {
      return std::nullopt;
    }
    const Json bindings = c.value("bindings", Json::array());
    if (!bindings.is_array()) return std::nullopt;
    for (const Json& b : bindings) {
      if (!b.is_object() || !b.value("action", Json()).is_string() || b.value("key", Json()) != Json(*name)) continue;
      const Json mods = b.value("mods", Json());
      if (!mods.is_array()) continue;
      std::set<std::string> wanted;
      bool valid = true;
      for (const Json& m : mods) {
        if (!m.is_string() || !modifierIsKnown(m.get<std::string>())) valid = false;
        if (m.is_string()) wanted.insert(m.get<std::string>());
      }
      // A binding without modifiers would steal plain typing.
      if (valid && !wanted.empty() && wanted == held) return b.at("action").get<std::string>();
    }
    return std::nullopt;
  }

  Json read() {
    const Json text = core_.readStore({"local", "keyboard-shortcuts"});
    if (!text.is_string()) return Json();
    const Json parsed = Json::parse(text.get<std::string>(), nullptr, false);
    return parsed.is_object() ? parsed : Json();
  }

  Core& core_;
  std::mutex mutex_;
  std::optional<Json> config_;
  std::map<std::string, Keys> sessions_;
};

std::string eventText(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void addShortcutHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto matcher = std::make_shared<ShortcutMatcher>(core);
  h["main_reload_keyboard_shortcuts"] = [matcher](const Request&) {
    matcher->reload();
    return Answer{Json()};
  };
  auto triggered = [&core](const Request& r, const std::optional<std::string>& action) {
    if (action) core.queueSessionEvent(r.text("sessionId"), eventText({{"name", "shortcut_triggered"}, {"action", *action}}));
    return Answer{Json()};
  };
  // The map mode's keys: the physical key and whether it goes down.
  h["session_handle_ovrin_key_event"] = [matcher, triggered](const Request& r) {
    const int usage = static_cast<int>(r.number("usbHid") & 0xFFFF);
    return triggered(r, matcher->key(r.text("sessionId"), usage, r.args.value("downOrUp", false)));
  };
  auto close = h["session_close"];
  h["session_close"] = [matcher, close](const Request& r) {
    matcher->forget(r.text("sessionId"));
    return close(r);
  };
}

}  // namespace kestrine::standin
