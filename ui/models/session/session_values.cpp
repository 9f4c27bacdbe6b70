#include "session_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

#include "session_log.h"

Q_LOGGING_CATEGORY(lcKestrineSession, "kestrine.session")

namespace kestrine::session {

SessionKind sessionKindOf(const SessionAddArgs& a) {
  if (a.isFileTransfer) return SessionKind::FileTransfer;
  if (a.isViewCamera) return SessionKind::ViewCamera;
  if (a.isPortForward) return SessionKind::PortForward;
  if (a.isTerminal) return SessionKind::Terminal;
  return SessionKind::RemoteDesktop;
}

bool isToggleKey(const QString& key) {
  return std::any_of(kToggleKeys.begin(), kToggleKeys.end(), [&](const char* k) { return key == QLatin1String(k); });
}

std::optional<QString> coupledToggle(const QString& key, bool newState, bool viewOnly, bool showRemoteCursor) {
  if (!newState) return std::nullopt;
  if (key == QLatin1String("show-my-cursor") && !viewOnly) return QStringLiteral("view-only");
  if (key == QLatin1String("follow-remote-cursor") && !showRemoteCursor) return QStringLiteral("show-remote-cursor");
  return std::nullopt;
}

namespace {
std::optional<int> parseInt(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const int v = text->trimmed().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}
int qualityOrDefault(std::optional<int> first, int maxQuality) {
  if (!first || *first < 10 || *first > maxQuality) return kDefaultCustomQuality;
  return *first;
}
}  // namespace

int customImageQuality(const std::optional<bridge::TypedList>& answer, int maxQuality) {
  if (!answer || answer->size() == 0 || bridge::TypedList::elementSize(answer->elementType()) != 4) {
    return kDefaultCustomQuality;
  }
  return qualityOrDefault(answer->at<int32_t>(0), maxQuality);
}

int customImageQuality(const std::optional<QList<int32_t>>& answer, int maxQuality) {
  if (!answer || answer->isEmpty()) return kDefaultCustomQuality;
  return qualityOrDefault(answer->first(), maxQuality);
}

int customFps(const std::optional<QString>& option) {
  const auto fps = parseInt(option);
  return fps && *fps >= 5 && *fps <= 120 ? *fps : kDefaultFps;
}

int customScalePercent(const std::optional<QString>& answer) {
  return std::clamp(parseInt(answer).value_or(kDefaultScalePercent), kMinScalePercent, kMaxScalePercent);
}

QString toolbarEdge(const std::optional<QString>& option) {
  static const QStringList edges{QStringLiteral("top"), QStringLiteral("right"), QStringLiteral("bottom"),
                                 QStringLiteral("left")};
  return option && edges.contains(*option) ? *option : QStringLiteral("top");
}

double toolbarFraction(const std::optional<QString>& option, double lo, double hi) {
  bool ok = false;
  double v = option ? option->trimmed().toDouble(&ok) : 0.0;
  if (!ok || !std::isfinite(v)) v = 0.5;
  return std::clamp(v, lo, hi);
}

QString privacyModeImplKey(const std::optional<QString>& option) {
  return option ? *option : QStringLiteral("privacy_mode_impl_mag");
}

bool optionIsY(const std::optional<QString>& answer) { return answer && *answer == QLatin1String("Y"); }
QString yesNo(bool on) { return on ? QStringLiteral("Y") : QStringLiteral("N"); }

CodecMenu codecMenu(const QString& alternativeCodecs, const std::optional<QString>& preference) {
  CodecMenu menu;
  menu.selected = preference.value_or(QString());
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(alternativeCodecs.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
    qCWarning(lcKestrineSession).noquote() << "Show Codec Preference err=" + why;
    return menu;
  }
  const QJsonObject o = doc.object();
  auto allowed = [&](const char* key) { return o.value(QLatin1String(key)).toBool(false); };
  if (!allowed("vp8") && !allowed("av1") && !allowed("h264") && !allowed("h265")) return menu;
  menu.entries << QStringLiteral("auto");
  if (allowed("vp8")) menu.entries << QStringLiteral("vp8");
  menu.entries << QStringLiteral("vp9") << QStringLiteral("av1");
  if (allowed("h264")) menu.entries << QStringLiteral("h264");
  if (allowed("h265")) menu.entries << QStringLiteral("h265");
  return menu;
}

QString screenshotSave(const QString& path) { return QStringLiteral("0:") + path; }
QString screenshotCopy() { return QStringLiteral("1"); }
QString screenshotDiscard() { return QStringLiteral("2"); }

QList<SizeCall> sizeCalls(int currentDisplay, const QList<DisplaySize>& shown, int areaWidth, int areaHeight) {
  if (areaWidth <= 0 || areaHeight <= 0) {
    qCWarning(lcKestrineSession).noquote()
        << QStringLiteral("invalid display size (%1,%2)").arg(areaWidth).arg(areaHeight);
    return {};
  }
  auto dim = [](int v) { return static_cast<uint64_t>(std::max(0, v)); };
  QList<SizeCall> calls;
  if (shown.size() == 1) {
    const DisplaySize& d = shown.first();
    calls.append({dim(currentDisplay < 0 ? 0 : currentDisplay), dim(d.width), dim(d.height)});
    return calls;
  }
  for (const DisplaySize& d : shown) calls.append({dim(d.display), dim(d.width), dim(d.height)});
  return calls;
}

QList<int32_t> displaysOf(int currentDisplay, int displayCount) {
  if (currentDisplay >= 0) return {currentDisplay};
  QList<int32_t> all;
  for (int i = 0; i < displayCount; ++i) all.append(i);
  return all;
}

QString canvasOption(const CanvasState& s) {
  const QJsonObject o{{QStringLiteral("xCursor"), s.xCursor}, {QStringLiteral("yCursor"), s.yCursor},
                      {QStringLiteral("xCanvas"), s.xCanvas}, {QStringLiteral("yCanvas"), s.yCanvas},
                      {QStringLiteral("scale"), s.scale},     {QStringLiteral("currentDisplay"), s.currentDisplay}};
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QList<WindowsSession> decodeWindowsSessions(const QString& json) {
  QList<WindowsSession> out;
  for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array()) {
    const QJsonObject o = v.toObject();
    if (!o.value(QStringLiteral("sid")).isString()) continue;
    out.append({o.value(QStringLiteral("sid")).toString(), o.value(QStringLiteral("name")).toString()});
  }
  return out;
}

int displayAfterUnplug(int peerCurrentDisplay, int displayCount) {
  return peerCurrentDisplay >= 0 && peerCurrentDisplay < displayCount ? peerCurrentDisplay : 0;
}

std::optional<ResolutionCall> resolutionCall(int currentDisplay, int currentWidth, int currentHeight, int width,
                                             int height, bool listed) {
  if (currentDisplay < 0) return std::nullopt;
  if (listed && width == currentWidth && height == currentHeight) return std::nullopt;
  return ResolutionCall{currentDisplay, width, height};
}

VirtualDisplayButtons virtualDisplayButtons(int count, bool privacyModeOn) {
  if (privacyModeOn) return {};
  return {count < kMaxVirtualDisplays, count > 0, count > 0};
}

}  // namespace kestrine::session
