// The privacy-mode entries of the display menu and the rules on switching displays while privacy
// mode is on.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::toolbar {

inline constexpr char kDefaultPrivacyImpl[] = "privacy_mode_impl_mag";

bool isWindowsMode1PrivacyImpl(const QString& implKey);
// Mac peers always; Windows peers for the mode-1 implementations from version 1.4.8; others never.
bool allowDisplaySwitchInPrivacyMode(model::FFI& ffi, const QString& implKey);
// Turning off is always allowed. Turning on is refused (with a message box, nothing sent) unless the
// implementation survives display switches or the session shows display 0 in a single window.
bool checkDisplayAllowedForPrivacyMode(model::FFI& ffi, const QString& implKey, bool on);

// The entries for the peer's privacy-mode state (the active implementation key, empty when off).
std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyState, model::FFI& ffi);
// Where the entries go in the display menu: one inline, two or more in the "Privacy mode" submenu
// after a divider; nothing unless the peer offers privacy mode (or it is on) and the session has the
// keyboard (or privacy is on).
MenuEntries privacyModeMenuEntries(model::FFI& ffi, const QString& peerId);

// When a privacy toggle was last started from the menu, in milliseconds since 1970 (an hour before
// the first use until then); the session pages keep their dialogs for 3 s after it.
qint64 togglePrivacyModeTime(model::FFI& ffi);
void markPrivacyModeToggled(model::FFI& ffi);

}  // namespace kestrine::ui::toolbar
