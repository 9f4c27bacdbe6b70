#include "models/input_modifier_utils.h"

namespace kestrine::ui::input {

std::optional<ModifierSlot> modifierSlot(uint64_t key) {
  switch (key) {
    case kShiftLeft: return ModifierSlot::leftShift;
    case kShiftRight: return ModifierSlot::rightShift;
    case kControlLeft: return ModifierSlot::leftControl;
    case kControlRight: return ModifierSlot::rightControl;
    case kAltLeft: return ModifierSlot::leftAlt;
    case kAltRight: return ModifierSlot::rightAlt;
    case kMetaLeft: return ModifierSlot::leftMeta;
    case kMetaRight: return ModifierSlot::rightMeta;
    case kSuper: return ModifierSlot::superKey;
    default: return std::nullopt;
  }
}

ModifierFlag flagOfSlot(ModifierSlot slot) {
  switch (slot) {
    case ModifierSlot::leftShift:
    case ModifierSlot::rightShift: return ModifierFlag::shift;
    case ModifierSlot::leftControl:
    case ModifierSlot::rightControl: return ModifierFlag::ctrl;
    case ModifierSlot::leftAlt:
    case ModifierSlot::rightAlt: return ModifierFlag::alt;
    default: return ModifierFlag::command;
  }
}

std::optional<ModifierFlag> modifierFlag(uint64_t key) {
  const auto slot = modifierSlot(key);
  if (!slot) return std::nullopt;
  return flagOfSlot(*slot);
}

void setFlag(session::Modifiers& m, ModifierFlag f, bool value) {
  switch (f) {
    case ModifierFlag::shift: m.shift = value; break;
    case ModifierFlag::ctrl: m.ctrl = value; break;
    case ModifierFlag::alt: m.alt = value; break;
    case ModifierFlag::command: m.command = value; break;
  }
}

bool flag(const session::Modifiers& m, ModifierFlag f) {
  switch (f) {
    case ModifierFlag::shift: return m.shift;
    case ModifierFlag::ctrl: return m.ctrl;
    case ModifierFlag::alt: return m.alt;
    case ModifierFlag::command: return m.command;
  }
  return false;
}

}  // namespace kestrine::ui::input
