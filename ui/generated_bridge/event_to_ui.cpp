#include "generated_bridge/event_to_ui.h"

#include <QHashFunctions>

namespace kestrine::bridge {

QString EventToUI::toString() const {
  auto field = [](const char* name, const QString& value) {
    return QStringLiteral(", ") + QLatin1String(name) + QStringLiteral(": ") + value;
  };
  const auto n = [](auto v) { return QString::number(v); };
  switch (kind()) {
    case Kind::Event:
      return QStringLiteral("EventToUI.event(field0: ") + event()->field0 + QLatin1Char(')');
    case Kind::Rgba:
      return QStringLiteral("EventToUI.rgba(field0: ") + n(rgba()->field0) + QLatin1Char(')');
    case Kind::Texture:
      return QStringLiteral("EventToUI.texture(field0: ") + n(texture()->field0) +
             field("field1", texture()->field1 ? QStringLiteral("true") : QStringLiteral("false")) +
             QLatin1Char(')');
    case Kind::Cursor: {
      const Cursor& c = *cursor();
      return QStringLiteral("EventToUI.cursor(id: ") + c.id + field("hotx", n(c.hotx)) + field("hoty", n(c.hoty)) +
             field("width", n(c.width)) + field("height", n(c.height)) +
             field("colors", CoreValue(c.colors).toString()) + QLatin1Char(')');
    }
  }
  return {};
}

size_t qHash(const EventToUI& item, size_t seed) {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, static_cast<int>(item.kind()));
  switch (item.kind()) {
    case EventToUI::Kind::Event:
      return combine(seed, item.event()->field0);
    case EventToUI::Kind::Rgba:
      return combine(seed, item.rgba()->field0);
    case EventToUI::Kind::Texture:
      return combine(combine(seed, item.texture()->field0), item.texture()->field1);
    case EventToUI::Kind::Cursor: {
      const auto& c = *item.cursor();
      seed = combine(seed, c.id);
      for (int32_t v : {c.hotx, c.hoty, c.width, c.height}) seed = combine(seed, v);
      const auto bytes = c.colors.bytes();
      return combine(seed, qHashBits(bytes.data(), bytes.size(), 0));
    }
  }
  return seed;
}

}  // namespace kestrine::bridge
