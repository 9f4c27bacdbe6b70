#include "input_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrine::session {

namespace {

QString pairText(const QString& key, const QJsonValue& value) {
  const QString item = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
  return QStringLiteral("\"%1\":%2").arg(key, item.mid(1, item.size() - 2));
}

QStringList modifierPairs(const Modifiers& m) {
  QStringList out;
  if (m.ctrl) out << pairText(QStringLiteral("ctrl"), QStringLiteral("true"));
  if (m.shift) out << pairText(QStringLiteral("shift"), QStringLiteral("true"));
  if (m.alt) out << pairText(QStringLiteral("alt"), QStringLiteral("true"));
  if (m.command) out << pairText(QStringLiteral("command"), QStringLiteral("true"));
  return out;
}

// QJsonObject sorts its keys; the peer reads them in the order written, modifier flags last.
using Pairs = QList<std::pair<const char*, QJsonValue>>;

QString text(const Pairs& pairs, const Modifiers& m) {
  QStringList out;
  for (const auto& [key, value] : pairs) out << pairText(QLatin1String(key), value);
  out << modifierPairs(m);
  return QLatin1Char('{') + out.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString num(int v) { return QString::number(v); }

}  // namespace

QString buttonName(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return QStringLiteral("left");
    case MouseButton::Right: return QStringLiteral("right");
    case MouseButton::Wheel: return QStringLiteral("wheel");
    case MouseButton::Back: return QStringLiteral("back");
    case MouseButton::Forward: return QStringLiteral("forward");
  }
  return QStringLiteral("left");
}

QString mouseMove(int x, int y, const Modifiers& m) {
  return text({{"x", num(x)}, {"y", num(y)}}, m);
}

QString mouseButton(bool down, MouseButton b, const Modifiers& m) {
  return text({{"type", down ? QStringLiteral("down") : QStringLiteral("up")}, {"buttons", buttonName(b)}}, m);
}

QString orderedMessage(const QList<std::pair<QString, QString>>& pairs, const Modifiers& m) {
  QStringList out;
  for (const auto& [key, value] : pairs) out << pairText(key, value);
  out << modifierPairs(m);
  return QLatin1Char('{') + out.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString withModifiers(const QString& message, const Modifiers& m) {
  const QStringList extra = modifierPairs(m);
  const qsizetype end = message.lastIndexOf(QLatin1Char('}'));
  if (extra.isEmpty() || end < 0) return message;
  const bool empty = message.left(end).trimmed() == QLatin1String("{");
  return message.left(end) + (empty ? QString() : QStringLiteral(",")) + extra.join(QLatin1Char(',')) +
         message.mid(end);
}

QString mouseImageEvent(const QString& buttons, const QString& type, const QString& x, const QString& y,
                        const Modifiers& m) {
  return text({{"buttons", buttons}, {"type", type}, {"x", x}, {"y", y}}, m);
}

QString wheelStep(int x, int y) {
  return QStringLiteral(R"({"type": "wheel", "x": "%1", "y": "%2"})").arg(x).arg(y);
}

QString mouseTrackpad(int x, int y) {
  return QStringLiteral(R"({"type": "trackpad", "x": "%1", "y": "%2"})").arg(x).arg(y);
}

QString PointerEventToRust::toJson(const Modifiers& m) const {
  return text({{"k", k}, {"v", QJsonObject{{QStringLiteral("t"), t}, {QStringLiteral("v"), v}}}}, m);
}

QString touchScale(int step, const Modifiers& m) {
  return PointerEventToRust{QStringLiteral("touch"), QStringLiteral("scale"), step}.toJson(m);
}

int32_t lockModes(bool caps, bool num, bool scroll) {
  return (caps ? kLockCaps : 0) | (num ? kLockNum : 0) | (scroll ? kLockScroll : 0);
}

int32_t hidUsage(uint32_t usage) { return static_cast<int32_t>(usage & 0xFFFFu); }

QString keyboardModeShown(const std::optional<QString>& stored) {
  return stored ? *stored : QStringLiteral("legacy");
}

namespace {
std::optional<QString> firstSupported(const QStringList& modes, const std::function<bool(const QString&)>& supported) {
  for (const QString& m : modes)
    if (supported(m)) return m;
  return std::nullopt;
}
const QStringList kSource2Modes{QStringLiteral("map"), QStringLiteral("legacy")};
const QStringList kModes{QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")};
}  // namespace

OsPasswordChoice osPasswordChoice(const QString& typed, const QString& stored) {
  if (!typed.trimmed().isEmpty()) return {typed, true};
  if (!stored.isEmpty()) return {stored, false};
  return {QString(), true};
}

std::optional<QString> chooseKeyboardMode(bool inputSource2, const std::optional<QString>& stored,
                                          const std::function<bool(const QString&)>& supported) {
  if (inputSource2) return firstSupported(kSource2Modes, supported);
  if (stored && supported(*stored)) return std::nullopt;
  return firstSupported(kModes, supported);
}

bool userKeyboardModeAllowed(const QString& mode, bool inputSource2, bool wayland,
                             const std::function<bool(const QString&)>& supported) {
  if (!supported(mode)) return false;
  if (wayland && mode != QLatin1String("map")) return false;
  if (inputSource2) return firstSupported(kSource2Modes, supported) == mode;
  return true;
}

double trackpadSpeedFactor(const std::optional<int32_t>& percent) {
  if (!percent || *percent < 10 || *percent > 1000) return 1.0;
  return *percent / 100.0;
}

bool reverseMouseWheel(const std::optional<QString>& session, const std::function<QString()>& userDefault) {
  if (!session || session->isEmpty()) return userDefault && userDefault() == QLatin1String("Y");
  return *session == QLatin1String("Y");
}

}  // namespace kestrine::session
