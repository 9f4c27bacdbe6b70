// Toolbar menu entries as data: the menu builders return lists of these and the renderer draws
// them, so which entries exist and which are enabled can be checked without a window.
#pragma once

#include <QIcon>
#include <QString>

class QWidget;

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace kestrine::ui::toolbar {

// A small control at the end of an action entry, with an action of its own.
struct TTrailingIcon {
  QIcon icon;
  std::function<void()> onPressed;
  double scale = 1.0;  // of the entry's icon size
};

// An entry that runs an action; without one it is disabled. An entry with an action id runs the
// same action as that in-session shortcut; `suffix` shows the shortcut's keys after the label.
struct TTextMenu {
  QString text;
  std::function<void()> onPressed;
  QString actionId = {};
  QString suffix = {};
  std::optional<TTrailingIcon> trailing = {};
};

// An on/off entry; without an action it is disabled.
struct TToggleMenu {
  QString text;
  bool value = false;
  std::function<void(bool)> onChanged;
  QString shortcutActionId{};  // the in-session shortcut that runs this entry, if any
};

// One choice of a radio group; selected when its value equals the group value.
struct TRadioMenu {
  QString text;
  QString value;
  QString groupValue;
  std::function<void(const QString&)> onChanged;
  bool closeOnActivate = true;
  int maxTextWidth = 0;  // > 0: the label is cut with an ellipsis at this width
  QString shortcutActionId{};  // the in-session shortcut that selects this entry, if any
};

struct TDivider {};

// A row drawn by its own widget (sliders, counters); the menu owns what `make` returns.
struct TWidget {
  std::function<QWidget*()> make;
};

struct MenuEntry;
struct TSubmenu {
  QString text;
  std::vector<MenuEntry> children;
};

struct MenuEntry {
  std::variant<TTextMenu, TToggleMenu, TRadioMenu, TDivider, TSubmenu, TWidget> item;
  template <typename T>
  MenuEntry(T value) : item(std::move(value)) {}  // NOLINT: entries are written as plain records
};

using MenuEntries = std::vector<MenuEntry>;

}  // namespace kestrine::ui::toolbar
