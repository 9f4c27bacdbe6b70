// A store the core refused ("STORE_REFUSED": the settings file cannot take it) told to the user.
// A page that writes several options at once, or a control clicked again and again, makes one
// burst of refusals: it shows one message, not one per option.
#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace kestrine::ui {

class DialogManager;
namespace utils {
class UiClock;
}

// The core's reason when `e` is a refused store, else nothing.
std::optional<QString> storeRefusal(const std::exception& e);

// Refusals closer than this to the one before belong to its burst.
inline constexpr std::chrono::milliseconds kStoreRefusalBurst{3000};

// Whether a refusal now opens a new burst on the window of `dialogs` (always without one); the
// refusal counts towards the burst either way.
bool storeRefusalStartsBurst(DialogManager* dialogs, const utils::UiClock& clock);

// When `e` is a refused store: shows its reason as an error toast over `dialogs`' window unless
// that window showed one during the current burst, and answers true. Other errors: false.
bool reportStoreRefusal(DialogManager* dialogs, const std::exception& e, const utils::UiClock& clock);
bool reportStoreRefusal(DialogManager* dialogs, const std::exception& e);
// The same, for a model with a toast of its own: `show` shows the reason when the refusal opens a
// burst on `dialogs`' window.
bool reportStoreRefusal(DialogManager* dialogs, const std::exception& e, const std::function<void(const QString&)>& show);

}  // namespace kestrine::ui
