// The on/off rows of the display menu (quality monitor, sound, clipboard, multi-display, true
// colour), the cursor options and the virtual displays of Windows peers.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::toolbar {

std::vector<TToggleMenu> toolbarDisplayToggle(const QString& peerId, model::FFI& ffi);
// Building also moves the cursor states: the remote cursor is shown and locked while following it.
std::vector<TToggleMenu> toolbarCursor(const QString& peerId, model::FFI& ffi);

bool showVirtualDisplayMenu(model::FFI& ffi);
MenuEntries getVirtualDisplayMenuChildren(model::FFI& ffi, const QString& peerId, std::function<void()> onClicked);

}  // namespace kestrine::ui::toolbar
