// The in-session keyboard shortcuts as the user stores them: the local option "keyboard-shortcuts"
// (one JSON object as text), the catalogue of actions that can be bound, key and modifier names,
// what this platform offers and seeds, and the text a binding is shown as.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

namespace kestrine::ui::model {

inline constexpr char kKeyboardShortcutsOption[] = "keyboard-shortcuts";

// One valid stored binding. Other members of the stored object are kept by every rewrite of the
// option; they need not be seen here.
struct ShortcutBinding {
  QString action;
  QStringList mods;  // as stored: any order, repetitions allowed
  QString key;
  friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

// Facts of the running platform that decide what the catalogue offers and what is seeded.
struct ShortcutPlatformCapabilities {
  bool isDesktop = true;
  bool isMacOS = true;  // a Control+Option+Delete default makes no sense with a Command key
  QSet<QString> unsupportedActionIds;

  bool offers(const QString& actionId) const;
  bool seeds(const QString& actionId) const;
};

class ShortcutConfig {
 public:
  bool enabled = false;
  bool passThrough = false;
  QList<ShortcutBinding> bindings;  // valid ones, in stored order

  // The empty configuration for an empty, non-JSON or non-object text.
  static ShortcutConfig parse(const QString& text);
  // Without the bindings of catalogue actions the platform does not offer; unknown ids stay.
  ShortcutConfig forPlatform(const ShortcutPlatformCapabilities& caps) const;
};

// The texts of a stored "mods" value as a set; empty when it is not a list.
QSet<QString> shortcutModSetFrom(const QStringList& mods);
// Those of the four names in the canonical order primary, ctrl, alt, shift.
QStringList canonicalShortcutModsForSave(const QSet<QString>& mods);
bool isShortcutModifierName(const QString& name);

// Key name of a physical key (USB HID usage, page in the high 16 bits); none off the keyboard page
// or outside the table.
std::optional<QString> physicalKeyName(uint32_t usbHid);
// Display label of a key name: "Del", "PgUp", "7" for "digit7", "F5" for "f5".
QString shortcutKeyLabel(const QString& keyName);
// Display label of a modifier name: "Cmd", "Control", "Option", "Shift".
QString shortcutModLabel(const QString& mod);
// The labels of the held modifiers in canonical order, then the key's, joined with "+".
QString formatShortcutCombo(const QSet<QString>& mods, const std::optional<QString>& keyName);

// Whether the stored object (JSON text) has no member "bindings": only then enabling seeds.
bool shouldSeedDefaultShortcutBindings(const QString& storedJson);
// The core's default list (JSON text of an array) reduced to the valid bindings the platform
// seeds, as the JSON text of an array that keeps their members as given: what enabling and a reset
// store. Throws std::runtime_error when the text is not a JSON array.
QString filterDefaultBindingsForPlatform(const QString& defaultsJson, const ShortcutPlatformCapabilities& caps);

// Rewrites of the stored object (text in, text out). Members this code does not know stay.
namespace shortcut_json {
// Sets "enabled"; seeds the platform's defaults when enabling an object without "bindings",
// otherwise drops invalid bindings. Throws std::runtime_error when seeding needs the defaults and
// they are not a JSON array; nothing is to be stored then.
QString withEnabled(const QString& stored, bool enabled, const QString& defaultsJson,
                    const ShortcutPlatformCapabilities& caps);
// Sets "pass_through"; bindings stay as stored.
QString withPassThrough(const QString& stored, bool passThrough);
// The settings page's edit: the stored object read leniently (see readForEdit), its valid bindings
// without those of `actionId` and `clearActionId`, then `binding` appended.
QString withBinding(const QString& stored, const QString& actionId, const std::optional<ShortcutBinding>& binding,
                    const std::optional<QString>& clearActionId = std::nullopt);
// The bindings replaced by the platform's defaults; the rest stays. Throws like withEnabled.
QString withDefaults(const QString& stored, const QString& defaultsJson, const ShortcutPlatformCapabilities& caps);
// The stored object as the page reads it: "enabled" and "bindings" filled in when missing or null;
// an empty or unreadable text gives {"enabled": false, "bindings": []}.
QString readForEdit(const QString& stored);
// The stored bindings as the page reads them (all valid ones, in order).
QList<ShortcutBinding> bindingsForEdit(const QString& stored);
}  // namespace shortcut_json

// The catalogue.
struct KeyboardShortcutActionEntry {
  QString id;
  QString label;  // translation key
};
struct KeyboardShortcutActionSubgroup {
  QString title;
  QList<KeyboardShortcutActionEntry> entries;
};
using KeyboardShortcutActionGroupChild = std::variant<KeyboardShortcutActionEntry, KeyboardShortcutActionSubgroup>;
struct KeyboardShortcutActionGroup {
  QString title;
  QList<KeyboardShortcutActionGroupChild> children;
};

const QList<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups();
QList<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& caps);
QList<KeyboardShortcutActionEntry> allActionEntries(const QList<KeyboardShortcutActionGroup>& groups);

// The display text of an action's binding in a stored option text: none when there is none, and
// with `requireEnabled` also while shortcuts are off or passed through.
std::optional<QString> formatShortcutFor(const QString& storedText, const QString& actionId, bool requireEnabled = true);

}  // namespace kestrine::ui::model
