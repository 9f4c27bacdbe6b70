// Mouse and pointer messages (JSON text, every mouse value a text), lock-mode bits, keyboard-mode
// choice, wheel steps, trackpad speed and scroll style.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kestrine::session {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool command = false;
};

enum class MouseButton { Left, Right, Wheel, Back, Forward };
QString buttonName(MouseButton b);

// The seven forms of session_send_mouse; keys in the order the peer expects, then the modifier flags.
QString mouseMove(int x, int y, const Modifiers& m = {});
QString mouseButton(bool down, MouseButton b, const Modifiers& m = {});
// The image's pointer message, keys in the order buttons, type, x, y, then the held modifiers.
// buttons: a button's wire name or ""; type: "down", "up" or "" for a move.
QString mouseImageEvent(const QString& buttons, const QString& type, const QString& x, const QString& y,
                        const Modifiers& m = {});
// A message of text values written in the given key order, then the held modifiers.
QString orderedMessage(const QList<std::pair<QString, QString>>& pairs, const Modifiers& m = {});
// Appends the held modifiers ("ctrl", "shift", "alt", "command" set to "true") to a message.
QString withModifiers(const QString& message, const Modifiers& m);
// The image's wheel step: written as the peer reads it, spaces included, with no modifier flags.
// x, y: -1, 0 or 1.
QString wheelStep(int x, int y);
// A trackpad scroll, written like the wheel step: spaces included, no modifier flags.
QString mouseTrackpad(int x, int y);

// session_send_pointer messages: {"k": k, "v": {"t": t, "v": v}}, then the modifier flags.
struct PointerEventToRust {
  QString k;
  QString t;
  QJsonValue v;
  QString toJson(const Modifiers& m = {}) const;
};
QString touchScale(int step, const Modifiers& m = {});

// Lock-mode bit set of a key event.
inline constexpr int32_t kLockCaps = 2;
inline constexpr int32_t kLockNum = 4;
inline constexpr int32_t kLockScroll = 8;
int32_t lockModes(bool caps, bool num, bool scroll);
// The HID usage a key event carries: its low 16 bits.
int32_t hidUsage(uint32_t usage);

// The OS password an OK of its dialog leaves: the one typed, as typed (blanks may belong to a
// password; one of blanks only is none), or, when none was typed over a `stored` one, that one,
// which is then not written again.
struct OsPasswordChoice {
  QString password;
  bool write = true;
};
OsPasswordChoice osPasswordChoice(const QString& typed, const QString& stored);

// Keyboard modes.
inline const QString kInputSource2 = QStringLiteral("Input source 2");
QString keyboardModeShown(const std::optional<QString>& stored);  // null: "legacy"
// The mode to store when a session needs one, or nullopt when the stored one stays.
// `supported` answers session_is_keyboard_mode_supported.
std::optional<QString> chooseKeyboardMode(bool inputSource2, const std::optional<QString>& stored,
                                          const std::function<bool(const QString&)>& supported);
// Whether a mode the user picked may be stored.
bool userKeyboardModeAllowed(const QString& mode, bool inputSource2, bool wayland,
                             const std::function<bool(const QString&)>& supported);

// Trackpad speed factor: percent / 100; null, < 10 or > 1000 count as 100.
double trackpadSpeedFactor(const std::optional<int32_t>& percent);

// session_get_reverse_mouse_wheel_sync: null or "" falls back to the user default, read only then.
bool reverseMouseWheel(const std::optional<QString>& session, const std::function<QString()>& userDefault);

}  // namespace kestrine::session
