#include "models/cm/cm_values.h"

#include "models/json_read.h"

namespace kestrine::models {

InstallChoices decodeInstallOptions(const QString& text) {
  InstallChoices c;
  const auto object = json::parseObject(text);
  if (!object) return c;
  auto text_of = [&](const char* key) { return object->value(QLatin1String(key)).toString(); };
  c.startMenu = text_of("STARTMENUSHORTCUTS") != QLatin1String("0");
  c.desktopIcon = text_of("DESKTOPSHORTCUTS") != QLatin1String("0");
  c.printer = text_of("PRINTER") == QLatin1String("1");
  return c;
}

QString installOptionsText(const InstallChoices& choices) {
  QString out;
  if (choices.startMenu) out += QLatin1String(" startmenu");
  if (choices.desktopIcon) out += QLatin1String(" desktopicon");
  if (choices.printer) out += QLatin1String(" printer");
  return out;
}

int peerTabIndex(const QString& stored) {
  bool ok = false;
  const int index = stored.toInt(&ok);
  return ok && index >= 0 && index <= 4 ? index : 0;
}

const QStringList kPeerSorts{"Remote ID", "Remote Host", "Username", "Status"};

QString peerSorting(const QString& stored, bool* storeBack) {
  const bool known = kPeerSorts.contains(stored);
  if (storeBack) *storeBack = !known;
  return known ? stored : QString::fromLatin1(kDefaultPeerSort);
}

PeerCardUiType peerCardUiType(const QString& stored, PeerCardUiType fallback) {
  bool ok = false;
  const int type = stored.toInt(&ok);
  if (!ok) return fallback;
  if (type == 0) return PeerCardUiType::grid;
  if (type == 1) return PeerCardUiType::tile;
  return PeerCardUiType::list;
}

bool remoteMenubarPinned(const QString& stored) {
  const auto object = json::parseObject(stored);
  return object && object->value(QStringLiteral("pin")).toBool(false);
}

bool showMobileActions(const QString& stored) { return stored != QLatin1String("N"); }

std::optional<QPointF> decodeDraggablePosition(const QString& stored) {
  const QStringList parts = stored.split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  bool okX = false, okY = false;
  const double x = parts[0].toDouble(&okX), y = parts[1].toDouble(&okY);
  if (!okX || !okY) return std::nullopt;
  return QPointF(x, y);
}

QString encodeDraggablePosition(QPointF position) {
  return QString::number(position.x()) + QLatin1Char(',') + QString::number(position.y());
}

QString windowPositionKey(const QString& kindPrefix, const QString& kind) {
  return QStringLiteral("wm_") + kindPrefix + kind;
}

QString voiceCallDeviceToStore(const QString& chosen, const QString& systemDefault) {
  return chosen == systemDefault ? QString() : chosen;
}

}  // namespace kestrine::models
