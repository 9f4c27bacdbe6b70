#include "models/model/peer_info.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

Q_LOGGING_CATEGORY(lcSession, "kestrine.session")
Q_LOGGING_CATEGORY(lcStandin, "kestrine.session.standin")

namespace {

// Any JSON value in its compact text form.
QString compact(const QJsonValue& v) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The text form of a JSON value, as the scale rule parses it.
QString textOf(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) {
    const double d = v.toDouble();
    return d == std::floor(d) && std::abs(d) < 1e15 ? QString::number(static_cast<qint64>(d)) : QString::number(d);
  }
  return compact(v);
}

}  // namespace

Display Display::fromJson(const QJsonObject& o) {
  Display d;
  if (o.value(QLatin1String("x")).isDouble()) d.x = o.value(QLatin1String("x")).toDouble();
  if (o.value(QLatin1String("y")).isDouble()) d.y = o.value(QLatin1String("y")).toDouble();
  if (o.contains(QLatin1String("width"))) d.width = o.value(QLatin1String("width")).toInt();
  if (o.contains(QLatin1String("height"))) d.height = o.value(QLatin1String("height")).toInt();
  d.cursorEmbedded = o.value(QLatin1String("cursor_embedded")).toInt() == 1;
  d.originalWidth = o.value(QLatin1String("original_width")).toInt(-1);
  d.originalHeight = o.value(QLatin1String("original_height")).toInt(-1);
  if (o.contains(QLatin1String("scaled_width"))) {
    const QString text = textOf(o.value(QLatin1String("scaled_width")));
    bool ok = false;
    const qint64 scaled = text.toLongLong(&ok);
    if (ok && scaled > 0 && d.width > 0) {
      d.scale = std::max(1.0, static_cast<double>(d.width) / static_cast<double>(scaled));
    } else {
      qCDebug(lcSession).noquote() << QStringLiteral("Invalid scaled_width (%1) or width (%2), using default scale 1.0")
                                          .arg(text)
                                          .arg(d.width);
    }
  }
  return d;
}

bool Display::isOriginalResolution() const {
  const double f = scale > 1.0 ? scale : 1.0;
  return width == static_cast<int>(std::lround(originalWidth * f)) &&
         height == static_cast<int>(std::lround(originalHeight * f));
}

void PeerInfo::setDisplays(QList<Display> displays) {
  displays_ = std::move(displays);
  displaysCount.set(static_cast<int>(displays_.size()));
  emit displaysChanged();
}

bool PeerInfo::cursorEmbedded() const {
  const auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

std::optional<Display> PeerInfo::tryGetDisplay() const {
  if (displays_.isEmpty()) return std::nullopt;
  if (currentDisplay < 0 || currentDisplay >= displays_.size()) return displays_.first();
  return displays_[currentDisplay];
}

QList<Display> PeerInfo::getCurDisplays() const {
  if (currentDisplay == -1) return displays_;
  if (currentDisplay < 0 || currentDisplay >= displays_.size()) return {};
  return {displays_[currentDisplay]};
}

std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const int i = display.value_or(currentDisplay);
  if (displays_.isEmpty() || i < 0 || i >= displays_.size()) return std::nullopt;
  return displays_[i];
}

std::optional<QRectF> PeerInfo::getDisplayRect(int display) const {
  const auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  return QRectF(d->x, d->y, d->width, d->height);
}

double PeerInfo::scaleOfDisplay(int display) const {
  if (display < 0 || display >= displays_.size()) return 1.0;
  return displays_[display].scale > 1.0 ? displays_[display].scale : 1.0;
}

bool PeerInfo::isWayland() const { return platformAdditions.value(QLatin1String("is_wayland")).toBool(false); }

bool PeerInfo::isInstalled() const {
  return platform != QLatin1String("Windows") || platformAdditions.value(QLatin1String("is_installed")).toBool(false);
}

bool PeerInfo::isAmyuniIdd() const { return platformAdditions.value(QLatin1String("idd_impl")) == QLatin1String("amyuni_idd"); }

bool PeerInfo::isKestrineIdd() const {
  return platformAdditions.value(QLatin1String("idd_impl")) == QLatin1String("kestrine_idd");
}

int PeerInfo::amyuniVirtualDisplayCount() const {
  return platformAdditions.value(QLatin1String("amyuni_virtual_displays")).toInt(0);
}

QList<int> PeerInfo::KestrineVirtualDisplays() const {
  QList<int> out;
  for (const QJsonValue& v : platformAdditions.value(QLatin1String("kestrine_virtual_displays")).toArray())
    out.append(v.toInt());
  return out;
}

QString CachedPeerData::toString() const {
  auto object = [](const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
  QJsonObject perms;
  for (auto it = permissions.begin(); it != permissions.end(); ++it) perms.insert(it.key(), it.value());
  auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  // Written by hand: the member order is part of the format and QJsonObject sorts its keys.
  return QStringLiteral("{\"updatePrivacyMode\":{},\"peerInfo\":%1,\"lastCursorId\":%2,\"permissions\":%3,"
                        "\"secure\":%4,\"direct\":%5,\"streamType\":%6}")
      .arg(object(peerInfo), object(lastCursorId), object(perms), flag(secure), flag(direct), compact(streamType));
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  auto fail = [](const QString& why) -> std::optional<CachedPeerData> {
    qCDebug(lcSession).noquote() << QStringLiteral("Failed to parse CachedPeerData: ") + why;
    return std::nullopt;
  };
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return fail(error.errorString());
  if (!doc.isObject()) return fail(QStringLiteral("not an object"));
  const QJsonObject o = doc.object();
  CachedPeerData out;
  for (const char* key : {"updatePrivacyMode", "peerInfo", "lastCursorId"}) {
    if (!o.value(QLatin1String(key)).isObject()) return fail(QStringLiteral("%1 is not an object").arg(QLatin1String(key)));
  }
  out.peerInfo = o.value(QLatin1String("peerInfo")).toObject();
  out.lastCursorId = o.value(QLatin1String("lastCursorId")).toObject();
  const QJsonValue perms = o.value(QLatin1String("permissions"));
  if (!perms.isObject()) return fail(QStringLiteral("permissions is not an object"));
  const QJsonObject permObject = perms.toObject();
  for (auto it = permObject.begin(); it != permObject.end(); ++it) {
    if (!it->isBool()) return fail(QStringLiteral("permission %1 is not a bool").arg(it.key()));
    out.permissions.insert(it.key(), it->toBool());
  }
  if (!o.value(QLatin1String("secure")).isBool() || !o.value(QLatin1String("direct")).isBool())
    return fail(QStringLiteral("secure and direct must be bools"));
  if (!o.value(QLatin1String("streamType")).isString()) return fail(QStringLiteral("streamType is not a text"));
  out.secure = o.value(QLatin1String("secure")).toBool();
  out.direct = o.value(QLatin1String("direct")).toBool();
  out.streamType = o.value(QLatin1String("streamType")).toString();
  return out;
}

}  // namespace kestrine::ui::model
