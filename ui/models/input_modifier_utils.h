// Logical key ids of the modifier keys, the release slot of each held modifier, and the modifier
// flags a key changes.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "models/session/input_messages.h"

namespace kestrine::ui::input {

// Logical key planes: printable keys are their unshifted code point.
inline constexpr uint64_t kNamedPlane = 0x100000000ULL;
inline constexpr uint64_t kSidedPlane = 0x200000000ULL;

inline constexpr uint64_t kControlLeft = kSidedPlane + 0x100;
inline constexpr uint64_t kControlRight = kSidedPlane + 0x101;
inline constexpr uint64_t kShiftLeft = kSidedPlane + 0x102;
inline constexpr uint64_t kShiftRight = kSidedPlane + 0x103;
inline constexpr uint64_t kAltLeft = kSidedPlane + 0x104;
inline constexpr uint64_t kAltRight = kSidedPlane + 0x105;
inline constexpr uint64_t kMetaLeft = kSidedPlane + 0x106;
inline constexpr uint64_t kMetaRight = kSidedPlane + 0x107;
inline constexpr uint64_t kSuper = kNamedPlane + 0x10E;

// The nine release slots, in release order.
enum class ModifierSlot { leftShift, rightShift, leftControl, rightControl, leftAlt, rightAlt, leftMeta, rightMeta, superKey };
inline constexpr int kModifierSlotCount = 9;

enum class ModifierFlag { shift, ctrl, alt, command };

// The slot that remembers the key, by the key alone; none for a key that is no modifier.
std::optional<ModifierSlot> modifierSlot(uint64_t logicalKey);
ModifierFlag flagOfSlot(ModifierSlot slot);

void setFlag(session::Modifiers& m, ModifierFlag flag, bool value);

// Terminal input: what the emulator produced, shaped by the modifiers a touch keyboard may hold.
enum class TerminalInputSource { keyboard, paste };

// One user-perceived character whose first code unit is printable (above 31, not DEL).
bool shouldApplyTerminalInputModifiers(const QString& text);
// The control code of a single-code-point character (a-z and A-Z to 1-26, space to 0, [ \ ] ^ to
// 27-30, _ and / to 31); any other text unchanged.
QString _applyTerminalCtrlModifier(const QString& text);
// Ctrl first, then ESC in front for Alt.
QString applyTerminalInputModifiers(const QString& text, bool alt, bool ctrl);
QString prepareTerminalInputPayload(const QString& text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source);
// The text framed by ESC [200~ and ESC [201~ while the terminal asked for bracketed paste.
QString terminalPastePayload(const QString& text, bool bracketedPasteMode);

}  // namespace kestrine::ui::input
