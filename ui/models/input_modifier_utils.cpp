#include "models/input_modifier_utils.h"

#include <QTextBoundaryFinder>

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

void setFlag(session::Modifiers& m, ModifierFlag f, bool value) {
  switch (f) {
    case ModifierFlag::shift: m.shift = value; break;
    case ModifierFlag::ctrl: m.ctrl = value; break;
    case ModifierFlag::alt: m.alt = value; break;
    case ModifierFlag::command: m.command = value; break;
  }
}

namespace {

bool isOneGrapheme(const QString& text) {
  if (text.isEmpty()) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  return finder.toNextBoundary() == text.size();
}

}  // namespace

bool shouldApplyTerminalInputModifiers(const QString& text) {
  if (!isOneGrapheme(text)) return false;
  const char16_t first = text.at(0).unicode();
  return first > 31 && first != 127;
}

QString _applyTerminalCtrlModifier(const QString& text) {
  if (!isOneGrapheme(text)) return text;
  const QList<uint> points = text.toUcs4();
  if (points.size() != 1) return text;
  const uint c = points.front();
  int code = -1;
  if (c >= 'a' && c <= 'z') {
    code = static_cast<int>(c) - 96;
  } else if (c >= 'A' && c <= 'Z') {
    code = static_cast<int>(c) - 64;
  } else if (c == ' ') {
    code = 0;
  } else if (c >= '[' && c <= '^') {
    code = 27 + static_cast<int>(c - '[');
  } else if (c == '_' || c == '/') {
    code = 31;
  }
  if (code < 0) return text;
  return QString(QChar(static_cast<char16_t>(code)));
}

QString applyTerminalInputModifiers(const QString& text, bool alt, bool ctrl) {
  QString out = ctrl ? _applyTerminalCtrlModifier(text) : text;
  if (alt) out.prepend(QChar(27));
  return out;
}

QString prepareTerminalInputPayload(const QString& text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source) {
  if (source == TerminalInputSource::paste) return terminalPastePayload(text, bracketedPasteMode);
  if ((ctrl || alt) && shouldApplyTerminalInputModifiers(text)) return applyTerminalInputModifiers(text, alt, ctrl);
  return text;
}

QString terminalPastePayload(const QString& text, bool bracketedPasteMode) {
  if (!bracketedPasteMode) return text;
  return QStringLiteral("\x1b[200~") + text + QStringLiteral("\x1b[201~");
}

}  // namespace kestrine::ui::input
