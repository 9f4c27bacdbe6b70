#include "models/model/display_handling.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

#include "models/shared_state.h"
#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "models/chat_model.h"
#include "models/model/cursor_model.h"
#include "models/model/dialog_manager.h"
#include "models/model/elevation_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/file_model.h"
#include "models/file_model_jobs.h"
#include "models/model/model_log.h"
#include "models/terminal_model.h"
#include "utils/native_model.h"
#include "utils/session_windows.h"

namespace kestrine::ui::model {

namespace {

// A field as the events carry it: texts as they are, numbers and booleans in their text form.
QString textField(const QJsonObject& e, const char* key) {
  const QJsonValue v = e.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  return {};
}

std::optional<int> displayIntField(const QJsonObject& e, const char* key) {
  bool ok = false;
  const int value = textField(e, key).trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QJsonValue> displayDecode(const QString& text, QString* error = nullptr) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
    if (error) *error = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not one value");
    return std::nullopt;
  }
  return doc.array().first();
}

bool isJsonInteger(const QJsonValue& v) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  return std::isfinite(d) && d == std::floor(d) && std::abs(d) <= 2147483647.0;
}

bool validIndex(int i, qsizetype count) { return i >= 0 && i < count; }

const QString kKestrineVirtualDisplays = QStringLiteral("kestrine_virtual_displays");
const QString kAmyuniVirtualDisplays = QStringLiteral("amyuni_virtual_displays");

}  // namespace

Display evtToDisplay(const QJsonObject& o) {
  for (const char* key : {"width", "height", "original_width", "original_height"}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isUndefined() && !isJsonInteger(v))
      throw BadDisplayReport(std::string("display field ") + key + " is not an integer");
  }
  return Display::fromJson(o);
}

QList<Display> displaysFromText(const QString& text) {
  QList<Display> out;
  const auto list = displayDecode(text);
  if (!list || !list->isArray()) return out;
  for (const QJsonValue& d : list->toArray()) out.append(evtToDisplay(d.toObject()));
  return out;
}

std::optional<QList<Resolution>> parseResolutions(const QString& text, QString* error) {
  QString why;
  auto value = displayDecode(text, &why);
  if (value && value->isObject()) value = value->toObject().value(QLatin1String("resolutions"));
  if (!value || !value->isArray()) {
    if (error) *error = value ? QStringLiteral("not a list") : why;
    return std::nullopt;
  }
  QList<Resolution> out;
  for (const QJsonValue& item : value->toArray()) {
    const QJsonValue w = item.toObject().value(QLatin1String("width"));
    const QJsonValue h = item.toObject().value(QLatin1String("height"));
    if (!isJsonInteger(w) || !isJsonInteger(h) || w.toInt() <= 0 || h.toInt() <= 0) continue;
    out.append(Resolution{w.toInt(), h.toInt()});
  }
  std::stable_sort(out.begin(), out.end(), [](const Resolution& a, const Resolution& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  return out;
}

std::optional<QRectF> getDisplaysRect(const QList<Display>& displays, bool useDisplayScale, bool peerIsLinux) {
  if (displays.isEmpty()) return std::nullopt;
  if (peerIsLinux) useDisplayScale = true;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const Display& d : displays) {
    int w = d.width, h = d.height;
    if (useDisplayScale) {
      const double s = d.scale < 1.0 ? 1.0 : d.scale;
      w = static_cast<int>(std::trunc(w / s));
      h = static_cast<int>(std::trunc(h / s));
    }
    if (first) {
      left = d.x, top = d.y, right = d.x + w, bottom = d.y + h;
      first = false;
    } else {
      left = std::min(left, d.x), top = std::min(top, d.y);
      right = std::max(right, d.x + w), bottom = std::max(bottom, d.y + h);
    }
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QList<std::optional<QRect>> matchScreens(const QList<Display>& displays, QList<QRect> screens, int count) {
  count = std::clamp(count, 0, static_cast<int>(displays.size()));
  QList<int> order;
  for (int i = 0; i < count; ++i) order.append(i);
  std::stable_sort(order.begin(), order.end(), [&displays](int a, int b) {
    const Display& da = displays[a];
    const Display& db = displays[b];
    return da.x != db.x ? da.x < db.x : da.y < db.y;
  });
  std::stable_sort(screens.begin(), screens.end(), [](const QRect& a, const QRect& b) {
    return a.left() != b.left() ? a.left() < b.left() : a.top() < b.top();
  });
  QList<std::optional<QRect>> result(count);
  for (int i : order) {
    const bool portrait = displays[i].width < displays[i].height;
    for (qsizetype s = 0; s < screens.size(); ++s) {
      if ((screens[s].height() > screens[s].width()) == portrait) {
        result[i] = screens.takeAt(s);
        break;
      }
    }
  }
  for (int i : order) {
    if (!result[i] && !screens.isEmpty()) result[i] = screens.takeFirst();
  }
  return result;
}

// ---- FfiModel: peer information and displays ------------------------------------------------------

int FfiModel::connTypeIndex() const { return parent ? static_cast<int>(parent->connType) : 0; }

void FfiModel::setCurrentDisplayState(const QString& peerId, int display) {
  if (!parent) return;
  if (auto* state = CurrentDisplayState::find(parent->states(), peerId)) state->set(display);
}

QCoro::Task<void> FfiModel::handlePeerInfo(QJsonObject e, QString peerId, bool isCache) {
  QPointer<FfiModel> self(this);
  QPointer<FFI> b = parent;
  if (b) b->chatModel().resetVoiceCallStatus();
  // Runs on its own: the note at the end of the connection needs the GUID, the session does not wait.
  if (const auto& noticesOf = defaultBundleDialogViews().sessionNotices) {
    auto lookup = noticesOf(*this).queryAuditGuid(peerId);
    (void)lookup;
  }
  QJsonObject cached = e;
  cached.remove(QStringLiteral("resolutions"));
  cachedPeerData.peerInfo = cached;
  if (b) {
    auto recent = b->platform().bind().mainLoadRecentPeers();
    (void)recent;
    b->dialogs().dismissAll();
  }

  PeerInfo& p = *pi_;
  p.version = textField(e, "version");
  if (b) {
    try {
      p.isSupportMultiUiSession = b->platform().bind().isSupportMultiUiSession(p.version);
    } catch (const std::exception& error) {
      qCDebug(lcSession) << "is_support_multi_ui_session failed:" << error.what();
    }
  }
  p.username = textField(e, "username");
  p.hostname = textField(e, "hostname");
  p.platform = textField(e, "platform");
  p.sasEnabled = textField(e, "sas_enabled") == QLatin1String("true");

  const auto d = displayIntField(e, "current_display");
  if (!d) {
    qCDebug(lcSession).noquote() << QStringLiteral("peer_info without a usable current_display: ") +
                                        textField(e, "current_display");
    co_return;
  }
  if (p.primaryDisplay == -1) p.primaryDisplay = *d;
  // With several windows on the same peer each window keeps its own display.
  if (!b || b->platform().bind().peerGetSessionsCount(peerId, connTypeIndex()) <= 1) p.currentDisplay = *d;
  setCurrentDisplayState(peerId, p.currentDisplay);

  // The session's own touch-mode option is asked now and taken after the displays are in place:
  // frames that arrive meanwhile are drawn instead of being dropped for want of a display size.
  std::optional<QCoro::Task<std::optional<QString>>> touchOption;
  if (p.platform == QLatin1String("Android")) {
    touchMode = true;
  } else if (b) {
    const QString local = b->platform().bind().mainGetLocalOption(QStringLiteral("touch-mode"));
    if (local.isEmpty()) {
      touchOption.emplace(b->platform().bind().sessionGetOption(sessionId, QStringLiteral("touch-mode")));
    } else {
      touchMode = local == QLatin1String("Y");
    }
  }

  const ConnType kind = b ? b->connType : ConnType::defaultConn;
  PeerInfo& pi = p;
  if (kind == ConnType::fileTransfer) {
    if (b) {
      auto ready = b->fileModel().onReady();  // not awaited: both sides open on their own
      (void)ready;
    }
  } else if (kind == ConnType::terminal) {
    if (b) {
      for (const auto& [terminalId, terminal] : b->terminalModels()) terminal->onReady();
    }
  } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    QList<Display> displays;
    try {
      displays = displaysFromText(textField(e, "displays"));
    } catch (const BadDisplayReport& error) {
      qCDebug(lcSession).noquote() << QStringLiteral("peer_info: ") + QString::fromUtf8(error.what());
      co_return;
    }
    pi.setDisplays(displays);
    if (pi.currentDisplay < displays.size()) {
      auto update = updateCurDisplay(sessionId);
      (void)update;
    }
    const int target = lastSelectedDisplay.value_or(pi.currentDisplay);
    const int count = static_cast<int>(displays.size());
    const bool targetValid = validIndex(target, count) || (target == -1 && count > 0);
    bool useAll = false;
    if (b) {
      try {
        useAll = b->platform().bind().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId) ==
                 std::optional<QString>(QStringLiteral("Y"));
      } catch (const std::exception& error) {
        qCDebug(lcSession) << "use-all-my-displays not read:" << error.what();
      }
    }
    const bool restore = !isCache && target != *d && !useAll && targetValid;
    pendingMonitorRestoreTimer.stop();
    pendingMonitorRestore = restore ? std::optional<int>(target) : std::nullopt;
    if (restore) pendingMonitorRestoreTimer.start();
    if (!displays.isEmpty()) {
      reconnectDelay = 1;
      offlineRetryStart.reset();
      resetRestartReconnectState();
      waitForFirstImage.set(true);
      refreshingRender = false;
    }
    if (const auto features = displayDecode(textField(e, "features")); features && features->isObject())
      pi.features.privacyMode = features->toObject().value(QLatin1String("privacy_mode")) == QJsonValue(true);
    if (!isCache) handleResolutions(textField(e, "resolutions"));
    if (b) b->elevationModel().onPeerInfo(pi);
  }

  if (kind == ConnType::defaultConn && b) {
    setViewOnly(peerId, b->platform().bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("view-only")));
    setShowMyCursor(b->platform().bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-my-cursor")));
  }
  if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    const QString text = textField(e, "platform_additions");
    if (!text.isEmpty()) {
      QString why;
      const auto additions = displayDecode(text, &why);
      if (additions && additions->isObject()) {
        pi.platformAdditions = additions->toObject();
      } else {
        qCDebug(lcSession).noquote() << QStringLiteral("Failed to decode platformAdditions ") +
                                            (additions ? QStringLiteral("not an object") : why);
      }
    }
  }
  if (touchOption) {
    const std::optional<QString> option = co_await std::move(*touchOption);
    if (!self) co_return;
    touchMode = option.has_value() && !option->isEmpty();
  }
  pi_->isSet.set(true);
  if (displayWindows.resetLastResolutionGroupValues) displayWindows.resetLastResolutionGroupValues(peerId);

  auto keyboardMode = checkDesktopKeyboardMode();
  co_await keyboardMode;
  if (!self) co_return;
  if (b) {
    auto inputMode = b->inputModel().updateKeyboardMode();
    co_await inputMode;
    if (!self) co_return;
  }
  emit pi_->changed();
  emit changed();
  if (!isCache) {
    auto all = tryUseAllMyDisplaysForTheRemoteSession(peerId);
    (void)all;
  }
}

void FfiModel::handleResolutions(const QString& text) {
  QString error;
  if (const auto list = parseResolutions(text, &error)) {
    pi_->resolutions = *list;
  } else {
    qCDebug(lcSession).noquote() << QStringLiteral("Failed to parse resolutions:") + error;
  }
}

void FfiModel::handleSyncPeerInfo(const QJsonObject& e, const bridge::SessionId& sid, const QString& peerId) {
  QPointer<FFI> b = parent;
  if (e.contains(QLatin1String("displays"))) {
    const QString text = textField(e, "displays");
    cachedPeerData.peerInfo.insert(QStringLiteral("displays"), text);
    QList<Display> displays;
    try {
      displays = displaysFromText(text);
    } catch (const BadDisplayReport& error) {
      qCDebug(lcSession).noquote() << QStringLiteral("sync_peer_info: ") + QString::fromUtf8(error.what());
      return;
    }
    PeerInfo& p = *pi_;
    p.setDisplays(displays);
    const int count = static_cast<int>(displays.size());
    if (p.currentDisplay == -1 || validIndex(p.currentDisplay, count)) {
      auto update = updateCurDisplay(sid);
      (void)update;
    } else if (count > 0) {
      // The display this window showed was unplugged.
      if (b) {
        b->dialogs().msgBox(sid, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                            QStringLiteral("display_is_plugged_out_msg"), QString(), MsgBoxEnv{});
      }
      const int n = validIndex(p.primaryDisplay, count) ? p.primaryDisplay : 0;
      if (b) {
        auto switched = b->platform().bind().sessionSwitchDisplay(sid, {n});
        (void)switched;
      }
      if (p.isSupportMultiUiSession) switchToNewDisplay(n, sid, peerId);
    } else if (b) {
      b->dialogs().msgBox(sid, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"), QStringLiteral("No Displays"),
                          QString(), MsgBoxEnv{});
    }
  }
  if (b) {
    auto scroll = b->canvasModel().tryUpdateScrollStyle(std::chrono::milliseconds(300), std::nullopt);
    (void)scroll;
  }
  emit pi_->changed();
  emit changed();
}

void FfiModel::handlePlatformAdditions(const QJsonObject& e) {
  if (!e.contains(QLatin1String("platform_additions"))) return;
  const QString text = textField(e, "platform_additions");
  QJsonObject& additions = pi_->platformAdditions;
  if (text.isEmpty()) {
    additions.remove(kKestrineVirtualDisplays);
    additions.remove(kAmyuniVirtualDisplays);
  } else {
    QString why;
    const auto decoded = displayDecode(text, &why);
    if (decoded && decoded->isObject()) {
      const QJsonObject object = decoded->toObject();
      for (auto it = object.begin(); it != object.end(); ++it) additions.insert(it.key(), it.value());
      for (const QString& key : {kKestrineVirtualDisplays, kAmyuniVirtualDisplays})
        if (!object.contains(key)) additions.remove(key);
    } else {
      qCDebug(lcSession).noquote() << QStringLiteral("Failed to decode platformAdditions ") +
                                          (decoded ? QStringLiteral("not an object") : why);
    }
  }
  cachedPeerData.peerInfo.insert(QStringLiteral("platform_additions"),
                                 QString::fromUtf8(QJsonDocument(additions).toJson(QJsonDocument::Compact)));
}

void FfiModel::handleSwitchDisplay(const QJsonObject& e, const bridge::SessionId& sid, const QString& peerId) {
  const auto index = displayIntField(e, "display");
  if (!index) {
    qCDebug(lcSession).noquote() << QStringLiteral("switch_display without a usable display: ") + textField(e, "display");
    return;
  }
  const int i = *index;
  PeerInfo& p = *pi_;
  if (p.currentDisplay != -1) {
    if (parent && parent->platform().bind().peerGetSessionsCount(peerId, connTypeIndex()) > 1 && i != p.currentDisplay)
      return;  // another window of the same peer switched
  }
  // The peer names a display this window does not know: nothing of it is written.
  if (!validIndex(i, p.displays().size())) {
    qCWarning(lcSession).noquote() << QStringLiteral("switch_display: display %1 is not one of the %2 displays of the peer")
                                          .arg(i)
                                          .arg(p.displays().size());
    return;
  }
  if (p.currentDisplay != -1 && !p.isSupportMultiUiSession) p.currentDisplay = i;

  Display d;
  bool ok = false;
  if (const double x = textField(e, "x").toDouble(&ok); ok) d.x = x;
  if (const double y = textField(e, "y").toDouble(&ok); ok) d.y = y;
  if (const int w = textField(e, "width").toInt(&ok); ok) d.width = w;
  if (const int h = textField(e, "height").toInt(&ok); ok) d.height = h;
  d.cursorEmbedded = textField(e, "cursor_embedded").toInt() == 1;
  const QString ow = e.contains(QLatin1String("original_width")) ? textField(e, "original_width") : QStringLiteral("-1");
  const QString oh = e.contains(QLatin1String("original_height")) ? textField(e, "original_height") : QStringLiteral("-1");
  d.originalWidth = ow.toInt(&ok);
  if (!ok) d.originalWidth = -1;
  d.originalHeight = oh.toInt(&ok);
  if (!ok) d.originalHeight = -1;
  d.scale = p.scaleOfDisplay(i);

  QList<Display> displays = p.displays();
  displays[i] = d;
  p.setDisplays(displays);

  if (!p.isSupportMultiUiSession || i == p.currentDisplay) {
    auto update = updateCurDisplay(sid);
    (void)update;
  }
  if (!p.isSupportMultiUiSession) setCurrentDisplayState(peerId, i);
  if (!p.isSupportMultiUiSession || p.currentDisplay == i) handleResolutions(textField(e, "resolutions"));
  emit p.changed();
  emit changed();
}

void FfiModel::handleFollowCurrentDisplay(const QJsonObject& e, const bridge::SessionId& sid, const QString& peerId) {
  if (!e.contains(QLatin1String("display_idx"))) {
    emit changed();
    return;
  }
  PeerInfo& p = *pi_;
  if (p.currentDisplay == -1) return;
  const auto index = displayIntField(e, "display_idx");
  if (!index || !validIndex(*index, p.displays().size())) {
    qCWarning(lcSession).noquote() << QStringLiteral("follow_current_display: display %1 is not one of the %2 displays")
                                          .arg(textField(e, "display_idx"))
                                          .arg(p.displays().size());
    return;
  }
  p.currentDisplay = *index;
  setCurrentDisplayState(peerId, p.currentDisplay);
  if (parent) {
    auto switched = parent->platform().bind().sessionSwitchDisplay(sid, {p.currentDisplay});
    (void)switched;
  }
  emit changed();
}

void FfiModel::switchToNewDisplay(int display, const bridge::SessionId& sid, const QString& peerId,
                                  bool updateCursorPos) {
  pi_->currentDisplay = display;
  auto update = updateCurDisplay(sid, updateCursorPos);
  (void)update;
  setCurrentDisplayState(peerId, display);
}

QCoro::Task<void> FfiModel::updateCurDisplay(bridge::SessionId sid, bool updateCursorPos) {
  const auto r = displaysRect();
  if (!r) co_return;
  if (rect && *rect == *r) co_return;
  QPointer<FfiModel> self(this);
  QPointer<FFI> b = parent;
  if (b && (!rect || rect->left() != r->left() || rect->top() != r->top()))
    b->cursorModel().updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
  rect = r;
  if (b) {
    auto view = b->canvasModel().updateViewStyle(updateCursorPos);
    co_await view;
    if (!self || !b) co_return;
  }
  updateSessionWidthHeight(sid);
  // Relative mouse mode keeps the pointer at the centre of the image; the relative mouse model
  // re-centres itself when the view changes.
}

void FfiModel::updateSessionWidthHeight(const bridge::SessionId& sid) {
  if (!rect || !parent) return;
  if (rect->width() <= 0 || rect->height() <= 0) {
    qCDebug(lcSession).noquote() << QStringLiteral("invalid display size (%1,%2)").arg(rect->width()).arg(rect->height());
    return;
  }
  const PeerInfo& p = *pi_;
  const QList<Display> shown = p.getCurDisplays();
  auto& core = parent->platform().bind();
  auto size = [&core, &sid](int display, const Display& d) {
    auto sent = core.sessionSetSize(sid, static_cast<uint64_t>(display), static_cast<uint64_t>(std::max(0, d.width)),
                                    static_cast<uint64_t>(std::max(0, d.height)));
    (void)sent;
  };
  if (shown.size() == 1) {
    size(p.currentDisplay == -1 ? 0 : p.currentDisplay, shown.first());
  } else {
    for (int k = 0; k < shown.size(); ++k) size(k, shown[k]);
  }
}

std::optional<QRectF> FfiModel::displaysRect() const {
  return getDisplaysRect(pi_->getCurDisplays(), false, isPeerLinux());
}

std::optional<QRectF> FfiModel::globalDisplaysRect() const {
  return getDisplaysRect(pi_->displays(), true, isPeerLinux());
}

bool FfiModel::isOriginalResolutionSet() const {
  const auto d = pi_->currentDisplay == -1 ? std::nullopt : pi_->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
  const auto d = pi_->currentDisplay == -1 ? std::nullopt : pi_->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

bool FfiModel::isOriginalResolution() const {
  const auto d = pi_->currentDisplay == -1 ? std::nullopt : pi_->tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

QCoro::Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
  QPointer<FfiModel> self(this);
  QPointer<FFI> b = parent;
  if (!b) co_return;
  auto& core = b->platform().bind();
  std::optional<QString> useAll;
  try {
    useAll = core.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
  } catch (const std::exception& error) {
    qCDebug(lcSession) << "use-all-my-displays not read:" << error.what();
  }
  if (useAll != std::optional<QString>(QStringLiteral("Y")) || !pi_->isSupportMultiUiSession ||
      pi_->displays().size() <= 1)
    co_return;
  const QList<QRect> screens = getScreenRectList(b->platform());
  if (screens.size() <= 1) co_return;
  auto switched = core.sessionSwitchDisplay(sessionId, {0});
  (void)switched;
  pi_->currentDisplay = 0;
  setCurrentDisplayState(peerId, 0);
  const int count = static_cast<int>(std::min<qsizetype>(pi_->displays().size(), screens.size()));
  const QList<std::optional<QRect>> matched = matchScreens(pi_->displays(), screens, count);
  if (!matched.value(0)) co_return;
  if (displayWindows.moveToScreenAndSetFullscreen) {
    auto moved = displayWindows.moveToScreenAndSetFullscreen(*matched[0]);
    co_await moved;
    if (!self) co_return;
  } else {
    qCDebug(lcSession) << "this window cannot be placed on a screen";
  }
  for (int k = 1; k < count; ++k) {
    if (!matched[k]) continue;
    if (displayWindows.openMonitorInNewTabOrWindow) {
      displayWindows.openMonitorInNewTabOrWindow(k, peerId, *matched[k]);
    } else {
      qCDebug(lcSession) << "no window to open display" << k << "in";
    }
  }
}

void FfiModel::cancelPendingMonitorRestore() {
  pendingMonitorRestoreTimer.stop();
  pendingMonitorRestore.reset();
}

}  // namespace kestrine::ui::model
