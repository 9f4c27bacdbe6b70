// Hands the shortcut actions of menu entries to the session's shortcut table, so an entry runs the
// same from the keyboard as from the menu.
#pragma once

#include <QStringList>

#include <vector>

#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::toolbar {

// Drops the handlers of every id, then registers one per enabled entry with an id (running its
// action with the opposite of its value) and drops those of disabled entries. Returns the entries.
std::vector<TToggleMenu> registerToggleMenuShortcuts(model::FFI& ffi, std::vector<TToggleMenu> entries,
                                                     const QStringList& ids);
// The same for radio entries; a handler selects its own entry's value.
std::vector<TRadioMenu> registerRadioMenuShortcuts(model::FFI& ffi, std::vector<TRadioMenu> entries,
                                                   const QStringList& ids);

}  // namespace kestrine::ui::toolbar
