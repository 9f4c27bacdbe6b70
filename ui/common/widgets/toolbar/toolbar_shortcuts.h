// The toolbar's shortcut actions: each group of ids rebuilds the menu that owns it before one of its
// shortcuts runs, so the handler that runs matches the session's current state.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>

#include "common/widgets/toolbar/control_menu.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::toolbar {

// Runs one menu builder for its shortcut registrations; the entries it builds are dropped. Some
// menus ask the core first, so a builder is awaited before its shortcut's handler is looked up.
using ShortcutBuilder = std::function<QCoro::Task<void>()>;

// One builder per group of `model::toolbarShortcutGroups()`, in that order, plus the privacy-mode
// builder that registers nothing. A group without a builder gets no refresher: its ids stay
// unserved until the menu that owns them exists.
struct ToolbarShortcutBuilders {
  std::array<ShortcutBuilder, 7> groups;
  ShortcutBuilder privacyMode;
};

// The builders of the menus this toolbar has: the control actions, the keyboard toggles, and the
// display menu's cursor, display, view-style, image-quality and codec entries.
ToolbarShortcutBuilders toolbarShortcutBuilders(model::FFI& ffi, const QString& peerId,
                                                const ControlServices& services = {});

// Registers a refresher per group and runs every builder but the control one once (the page has
// just built the control menu). A refresher that finds the page gone or the session closed clears
// the session's shortcuts, so nothing of an ended page runs any more.
void registerToolbarShortcuts(QObject* page, model::FFI& ffi, const ToolbarShortcutBuilders& builders);

}  // namespace kestrine::ui::toolbar
