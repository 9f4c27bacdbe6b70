#include "models/model/shortcut_config.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kestrine::ui::model {

namespace {

// Member order matters to the user reading the option: it is kept as stored and written.
using Json = nlohmann::ordered_json;

const std::array<QString, 4> kCanonicalMods{QStringLiteral("primary"), QStringLiteral("ctrl"), QStringLiteral("alt"),
                                            QStringLiteral("shift")};

Json decode(const QString& text) { return Json::parse(text.toStdString(), nullptr, false); }
QString encode(const Json& v) {
  return QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}
QString textOf(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

bool isValidBinding(const Json& b) {
  if (!b.is_object()) return false;
  const auto action = b.find("action"), key = b.find("key"), mods = b.find("mods");
  if (action == b.end() || !action->is_string() || key == b.end() || !key->is_string()) return false;
  if (mods == b.end() || !mods->is_array()) return false;
  for (const Json& m : *mods)
    if (!m.is_string() || !isShortcutModifierName(textOf(m))) return false;
  return true;
}

// The valid bindings of a stored value, copied member by member.
Json validBindings(const Json& value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const Json& b : value) {
    if (!isValidBinding(b)) continue;
    Json copy = Json::object();
    for (auto it = b.begin(); it != b.end(); ++it) copy[it.key()] = it.value();
    if (!copy.empty()) out.push_back(std::move(copy));
  }
  return out;
}

ShortcutBinding bindingOf(const Json& b) {
  ShortcutBinding out{textOf(b.at("action")), {}, textOf(b.at("key"))};
  for (const Json& m : b.at("mods")) out.mods << textOf(m);
  return out;
}

QList<ShortcutBinding> bindingsOf(const Json& valid) {
  QList<ShortcutBinding> out;
  for (const Json& b : valid) out << bindingOf(b);
  return out;
}

Json jsonOf(const ShortcutBinding& b) {
  Json mods = Json::array();
  for (const QString& m : b.mods) mods.push_back(m.toStdString());
  Json out = Json::object();
  out["action"] = b.action.toStdString();
  out["mods"] = std::move(mods);
  out["key"] = b.key.toStdString();
  return out;
}

// The stored object, or a new one for an empty or unreadable text.
Json storedObject(const QString& text) {
  if (text.isEmpty()) return Json::object();
  Json v = decode(text);
  return v.is_object() ? v : Json::object();
}

Json editObject(const QString& stored) {
  Json o = decode(stored);
  if (stored.isEmpty() || !o.is_object()) {
    o = Json::object();
    o["enabled"] = false;
    o["bindings"] = Json::array();
    return o;
  }
  if (!o.contains("bindings") || o["bindings"].is_null()) o["bindings"] = Json::array();
  if (!o.contains("enabled") || o["enabled"].is_null()) o["enabled"] = false;
  return o;
}

bool isTrue(const Json& o, const char* name) {
  const auto it = o.find(name);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool ShortcutPlatformCapabilities::offers(const QString& actionId) const {
  if (unsupportedActionIds.contains(actionId)) return false;
  // Resetting the canvas is a touch-screen gesture's undo; a desktop window has nothing to reset.
  return !(isDesktop && actionId == QLatin1String("reset_canvas"));
}

bool ShortcutPlatformCapabilities::seeds(const QString& actionId) const {
  // Control+Alt+Del stays bindable by hand, but no default should claim a combination for it.
  return offers(actionId) && !(isMacOS && actionId == QLatin1String("send_ctrl_alt_del"));
}

ShortcutConfig ShortcutConfig::parse(const QString& text) {
  if (text.isEmpty()) return {};
  const Json o = decode(text);
  if (!o.is_object()) return {};
  ShortcutConfig c;
  c.enabled = isTrue(o, "enabled");
  c.passThrough = isTrue(o, "pass_through");
  const auto b = o.find("bindings");
  if (b != o.end()) c.bindings = bindingsOf(validBindings(*b));
  return c;
}

ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& caps) const {
  QSet<QString> offered;
  for (const auto& e : allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(caps))) offered << e.id;
  QSet<QString> hidden;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    if (!offered.contains(e.id)) hidden << e.id;
  ShortcutConfig out{enabled, passThrough, {}};
  for (const auto& b : bindings)
    if (!hidden.contains(b.action)) out.bindings << b;
  return out;
}

QSet<QString> shortcutModSetFrom(const QStringList& mods) { return QSet<QString>(mods.begin(), mods.end()); }

QStringList canonicalShortcutModsForSave(const QSet<QString>& mods) {
  QStringList out;
  for (const QString& m : kCanonicalMods)
    if (mods.contains(m)) out << m;
  return out;
}

bool isShortcutModifierName(const QString& name) {
  return std::find(kCanonicalMods.begin(), kCanonicalMods.end(), name) != kCanonicalMods.end();
}

std::optional<QString> physicalKeyName(uint32_t usbHid) {
  if ((usbHid >> 16) != 0x07) return std::nullopt;
  const uint32_t u = usbHid & 0xFFFFu;
  if (u >= 0x04 && u <= 0x1D) return QString(QChar(static_cast<char16_t>(u'a' + (u - 0x04))));
  if (u >= 0x1E && u <= 0x26) return QStringLiteral("digit") + QString::number(u - 0x1E + 1);
  if (u >= 0x3A && u <= 0x45) return QStringLiteral("f") + QString::number(u - 0x3A + 1);
  switch (u) {
    case 0x27: return QStringLiteral("digit0");
    case 0x28:
    case 0x58: return QStringLiteral("enter");
    case 0x2A: return QStringLiteral("backspace");
    case 0x2B: return QStringLiteral("tab");
    case 0x2C: return QStringLiteral("space");
    case 0x49: return QStringLiteral("insert");
    case 0x4A: return QStringLiteral("home");
    case 0x4B: return QStringLiteral("page_up");
    case 0x4C: return QStringLiteral("delete");
    case 0x4D: return QStringLiteral("end");
    case 0x4E: return QStringLiteral("page_down");
    case 0x4F: return QStringLiteral("arrow_right");
    case 0x50: return QStringLiteral("arrow_left");
    case 0x51: return QStringLiteral("arrow_down");
    case 0x52: return QStringLiteral("arrow_up");
    default: return std::nullopt;
  }
}

QString shortcutKeyLabel(const QString& keyName) {
  static const QHash<QString, QString> labels{
      {QStringLiteral("delete"), QStringLiteral("Del")},        {QStringLiteral("backspace"), QStringLiteral("Backspace")},
      {QStringLiteral("enter"), QStringLiteral("Enter")},       {QStringLiteral("tab"), QStringLiteral("Tab")},
      {QStringLiteral("space"), QStringLiteral("Space")},       {QStringLiteral("arrow_left"), QStringLiteral("Left")},
      {QStringLiteral("arrow_right"), QStringLiteral("Right")}, {QStringLiteral("arrow_up"), QStringLiteral("Up")},
      {QStringLiteral("arrow_down"), QStringLiteral("Down")},   {QStringLiteral("home"), QStringLiteral("Home")},
      {QStringLiteral("end"), QStringLiteral("End")},           {QStringLiteral("page_up"), QStringLiteral("PgUp")},
      {QStringLiteral("page_down"), QStringLiteral("PgDn")},    {QStringLiteral("insert"), QStringLiteral("Ins")}};
  if (const auto it = labels.find(keyName); it != labels.end()) return *it;
  if (keyName.size() == 6 && keyName.startsWith(QLatin1String("digit")) && keyName.back().isDigit())
    return keyName.right(1);
  return keyName.toUpper();
}

QString shortcutModLabel(const QString& mod) {
  if (mod == QLatin1String("primary")) return QStringLiteral("Cmd");
  if (mod == QLatin1String("ctrl")) return QStringLiteral("Control");
  if (mod == QLatin1String("alt")) return QStringLiteral("Option");
  if (mod == QLatin1String("shift")) return QStringLiteral("Shift");
  return mod;
}

QString formatShortcutCombo(const QSet<QString>& mods, const std::optional<QString>& keyName) {
  QStringList parts;
  for (const QString& m : canonicalShortcutModsForSave(mods)) parts << shortcutModLabel(m);
  if (keyName) parts << shortcutKeyLabel(*keyName);
  return parts.join(QLatin1Char('+'));
}

bool shouldSeedDefaultShortcutBindings(const QString& storedJson) {
  const Json o = decode(storedJson);
  return !o.is_object() || !o.contains("bindings");
}

QString filterDefaultBindingsForPlatform(const QString& defaultsJson, const ShortcutPlatformCapabilities& caps) {
  const Json defaults = decode(defaultsJson);
  if (!defaults.is_array()) throw std::runtime_error("The default keyboard shortcuts are not a JSON array");
  Json out = Json::array();
  for (Json& b : validBindings(defaults))
    if (caps.seeds(textOf(b.at("action")))) out.push_back(std::move(b));
  return encode(out);
}

namespace shortcut_json {

QString withEnabled(const QString& stored, bool enabled, const QString& defaultsJson,
                    const ShortcutPlatformCapabilities& caps) {
  Json o = storedObject(stored);
  o["enabled"] = enabled;
  if (enabled && !o.contains("bindings")) {
    o["bindings"] = decode(filterDefaultBindingsForPlatform(defaultsJson, caps));
  } else if (o.contains("bindings")) {
    o["bindings"] = validBindings(o["bindings"]);
  }
  return encode(o);
}

QString withPassThrough(const QString& stored, bool passThrough) {
  Json o = storedObject(stored);
  o["pass_through"] = passThrough;
  return encode(o);
}

QString withBinding(const QString& stored, const QString& actionId, const std::optional<ShortcutBinding>& binding,
                    const std::optional<QString>& clearActionId) {
  Json o = editObject(stored);
  Json kept = Json::array();
  for (Json& b : validBindings(o["bindings"])) {
    const QString action = textOf(b.at("action"));
    if (action == actionId || (clearActionId && action == *clearActionId)) continue;
    kept.push_back(std::move(b));
  }
  if (binding) kept.push_back(jsonOf(*binding));
  o["bindings"] = std::move(kept);
  return encode(o);
}

QString withDefaults(const QString& stored, const QString& defaultsJson, const ShortcutPlatformCapabilities& caps) {
  Json o = editObject(stored);
  o["bindings"] = decode(filterDefaultBindingsForPlatform(defaultsJson, caps));
  return encode(o);
}

QString readForEdit(const QString& stored) { return encode(editObject(stored)); }

QList<ShortcutBinding> bindingsForEdit(const QString& stored) {
  return bindingsOf(validBindings(editObject(stored)["bindings"]));
}

}  // namespace shortcut_json

const QList<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups() {
  using E = KeyboardShortcutActionEntry;
  using S = KeyboardShortcutActionSubgroup;
  static const QList<KeyboardShortcutActionGroup> groups{
      {QStringLiteral("Monitor"),
       {E{QStringLiteral("switch_display_next"), QStringLiteral("Switch to next display")},
        E{QStringLiteral("switch_display_prev"), QStringLiteral("Switch to previous display")},
        E{QStringLiteral("switch_display_all"), QStringLiteral("All monitors")}}},
      {QStringLiteral("Control Actions"),
       {E{QStringLiteral("send_clipboard_keystrokes"), QStringLiteral("Send clipboard keystrokes")},
        E{QStringLiteral("reset_canvas"), QStringLiteral("Reset canvas")},
        E{QStringLiteral("send_ctrl_alt_del"), QStringLiteral("Insert Ctrl + Alt + Del")},
        E{QStringLiteral("restart_remote"), QStringLiteral("Restart remote device")},
        E{QStringLiteral("insert_lock"), QStringLiteral("Insert Lock")},
        E{QStringLiteral("toggle_block_input"), QStringLiteral("Block user input")},
        E{QStringLiteral("switch_sides"), QStringLiteral("Switch Sides")},
        E{QStringLiteral("refresh"), QStringLiteral("Refresh")},
        E{QStringLiteral("toggle_recording"), QStringLiteral("Toggle session recording")},
        E{QStringLiteral("screenshot"), QStringLiteral("Take screenshot")}}},
      {QStringLiteral("Display"),
       {S{QStringLiteral("View Mode"),
          {E{QStringLiteral("view_mode_original"), QStringLiteral("Scale original")},
           E{QStringLiteral("view_mode_adaptive"), QStringLiteral("Scale adaptive")},
           E{QStringLiteral("view_mode_custom"), QStringLiteral("Scale custom")}}},
        S{QStringLiteral("Image Quality"),
          {E{QStringLiteral("image_quality_best"), QStringLiteral("Good image quality")},
           E{QStringLiteral("image_quality_balanced"), QStringLiteral("Balanced")},
           E{QStringLiteral("image_quality_low"), QStringLiteral("Optimize reaction time")}}},
        S{QStringLiteral("Codec"),
          {E{QStringLiteral("codec_auto"), QStringLiteral("Auto")}, E{QStringLiteral("codec_vp8"), QStringLiteral("VP8")},
           E{QStringLiteral("codec_vp9"), QStringLiteral("VP9")}, E{QStringLiteral("codec_av1"), QStringLiteral("AV1")},
           E{QStringLiteral("codec_h264"), QStringLiteral("H264")},
           E{QStringLiteral("codec_h265"), QStringLiteral("H265")}}},
        S{QStringLiteral("Virtual display"),
          {E{QStringLiteral("plug_out_all_virtual_displays"), QStringLiteral("Plug out all")}}},
        E{QStringLiteral("toggle_show_remote_cursor"), QStringLiteral("Show remote cursor")},
        E{QStringLiteral("toggle_follow_remote_cursor"), QStringLiteral("Follow remote cursor")},
        E{QStringLiteral("toggle_follow_remote_window"), QStringLiteral("Follow remote window focus")},
        E{QStringLiteral("toggle_zoom_cursor"), QStringLiteral("Zoom cursor")},
        E{QStringLiteral("toggle_quality_monitor"), QStringLiteral("Show quality monitor")},
        E{QStringLiteral("toggle_mute"), QStringLiteral("Mute")},
        E{QStringLiteral("toggle_enable_file_copy_paste"), QStringLiteral("Enable file copy and paste")},
        E{QStringLiteral("toggle_disable_clipboard"), QStringLiteral("Disable clipboard")},
        E{QStringLiteral("toggle_lock_after_session_end"), QStringLiteral("Lock after session end")},
        E{QStringLiteral("toggle_true_color"), QStringLiteral("True color (4:4:4)")},
        S{QStringLiteral("Privacy mode"),
          {E{QStringLiteral("privacy_mode_1"), QStringLiteral("privacy_mode_impl_mag_tip")},
           E{QStringLiteral("privacy_mode_2"), QStringLiteral("privacy_mode_impl_virtual_display_tip")}}}}},
      {QStringLiteral("Keyboard"),
       {S{QStringLiteral("Keyboard mode"),
          {E{QStringLiteral("keyboard_mode_legacy"), QStringLiteral("Legacy mode")},
           E{QStringLiteral("keyboard_mode_map"), QStringLiteral("Map mode")},
           E{QStringLiteral("keyboard_mode_translate"), QStringLiteral("Translate mode")}}},
        E{QStringLiteral("toggle_view_only"), QStringLiteral("View Mode")},
        E{QStringLiteral("toggle_show_my_cursor"), QStringLiteral("Show my cursor")},
        E{QStringLiteral("toggle_swap_ctrl_cmd"), QStringLiteral("Swap control-command key")},
        E{QStringLiteral("toggle_relative_mouse_mode"), QStringLiteral("Relative mouse mode")},
        E{QStringLiteral("toggle_reverse_mouse_wheel"), QStringLiteral("Reverse mouse wheel")},
        E{QStringLiteral("toggle_swap_left_right_mouse"), QStringLiteral("swap-left-right-mouse")}}},
      {QStringLiteral("Chat"),
       {E{QStringLiteral("toggle_chat"), QStringLiteral("Text chat")},
        E{QStringLiteral("toggle_voice_call"), QStringLiteral("Voice call")}}},
      {QStringLiteral("Other"),
       {E{QStringLiteral("pin_toolbar"), QStringLiteral("Pin Toolbar")},
        E{QStringLiteral("toggle_fullscreen"), QStringLiteral("Toggle fullscreen")},
        E{QStringLiteral("toggle_toolbar"), QStringLiteral("Toggle toolbar")},
        E{QStringLiteral("close_tab"), QStringLiteral("Close tab")},
        E{QStringLiteral("switch_tab_next"), QStringLiteral("Switch to next tab")},
        E{QStringLiteral("switch_tab_prev"), QStringLiteral("Switch to previous tab")}}}};
  return groups;
}

QList<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& caps) {
  QList<KeyboardShortcutActionGroup> out;
  for (const auto& g : kKeyboardShortcutActionGroups()) {
    KeyboardShortcutActionGroup kept{g.title, {}};
    for (const auto& child : g.children) {
      if (const auto* e = std::get_if<KeyboardShortcutActionEntry>(&child)) {
        if (caps.offers(e->id)) kept.children << *e;
        continue;
      }
      const auto& s = std::get<KeyboardShortcutActionSubgroup>(child);
      KeyboardShortcutActionSubgroup sub{s.title, {}};
      for (const auto& e : s.entries)
        if (caps.offers(e.id)) sub.entries << e;
      if (!sub.entries.isEmpty()) kept.children << sub;
    }
    if (!kept.children.isEmpty()) out << kept;
  }
  return out;
}

QList<KeyboardShortcutActionEntry> allActionEntries(const QList<KeyboardShortcutActionGroup>& groups) {
  QList<KeyboardShortcutActionEntry> out;
  for (const auto& g : groups)
    for (const auto& child : g.children) {
      if (const auto* e = std::get_if<KeyboardShortcutActionEntry>(&child)) {
        out << *e;
      } else {
        out << std::get<KeyboardShortcutActionSubgroup>(child).entries;
      }
    }
  return out;
}

std::optional<QString> formatShortcutFor(const QString& storedText, const QString& actionId, bool requireEnabled) {
  if (storedText.isEmpty()) return std::nullopt;
  // Menus ask for every item while they are built: decode once per text.
  thread_local QString lastText;
  thread_local std::optional<Json> lastObject;
  if (storedText != lastText) {
    lastText = storedText;
    Json o = decode(storedText);
    lastObject = o.is_object() ? std::optional<Json>(std::move(o)) : std::nullopt;
  }
  if (!lastObject) return std::nullopt;
  const Json& o = *lastObject;
  if (requireEnabled && (!isTrue(o, "enabled") || isTrue(o, "pass_through"))) return std::nullopt;
  const auto b = o.find("bindings");
  if (b == o.end()) return std::nullopt;
  for (const Json& binding : validBindings(*b)) {
    if (textOf(binding.at("action")) != actionId) continue;
    const ShortcutBinding sb = bindingOf(binding);
    return formatShortcutCombo(shortcutModSetFrom(sb.mods), sb.key);
  }
  return std::nullopt;
}

}  // namespace kestrine::ui::model
