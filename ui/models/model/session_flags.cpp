// FfiModel: the permissions the peer granted, view-only and the options the peer synchronises,
// privacy mode and blocked input, the remote cursor's id and shape, the connection type, the
// keyboard mode, and the replay of a session moved in from another window.
#include <QJsonDocument>

#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"
#include "models/session/input_messages.h"

namespace kestrine::ui::model {

namespace {

// Peers older than this do not know view-only.
const QString kViewOnlySince = QStringLiteral("1.2.0");

}  // namespace

void FfiModel::updatePermission(const QJsonObject& e, const QString& peerId) {
  const auto old = permissions().contains(QStringLiteral("keyboard"))
                       ? std::optional<bool>(permissions().value(QStringLiteral("keyboard")))
                       : std::nullopt;
  for (auto it = e.begin(); it != e.end(); ++it) {
    if (it.key() == QLatin1String("name") || it.key().isEmpty()) continue;
    const bool granted = it->isBool() ? it->toBool() : it->toString() == QLatin1String("true");
    permissions().insert(it.key(), granted);
  }
  QPointer<FFI> b = parent;
  if (b && b->connType == ConnType::defaultConn) {
    if (auto* state = KeyboardEnabledState::find(b->states(), peerId)) state->set(keyboard());
  }
  const bool lostKeyboard = old != std::optional<bool>(false) &&
                            permissions().value(QStringLiteral("keyboard"), true) == false;
  if (b && lostKeyboard && b->inputModel().relativeMouseMode.value()) {
    b->inputModel().relativeMouseMode.set(false);
    DialogManager& dialogs = b->dialogs();
    dialogs.showToast(dialogs.translate(QStringLiteral("rel-mouse-permission-lost-tip")), ToastKind::info,
                      ToastPlace::navigator);
  }
  QStringList entries;
  for (auto it = permissions().begin(); it != permissions().end(); ++it)
    entries << it.key() + QStringLiteral(": ") + (it.value() ? QStringLiteral("true") : QStringLiteral("false"));
  qCDebug(lcSession).noquote() << QStringLiteral("updatePermission: {") + entries.join(QStringLiteral(", ")) +
                                      QLatin1Char('}');
  emit changed();
}

void FfiModel::setViewOnly(const QString& peerId, bool value) {
  QPointer<FFI> b = parent;
  if (b) {
    if (versionCmp(b->platform(), pi_->version, kViewOnlySince) < 0) return;
    if (auto* state = ShowRemoteCursorState::find(b->states(), peerId)) {
      state->set(value ? true
                       : b->platform().bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-remote-cursor")));
    }
  }
  if (value == viewOnly) return;
  viewOnly = value;
  emit changed();
}

QCoro::Task<void> FfiModel::handleSyncPeerOption(QJsonObject e, QString peerId) {
  const QString k = e.value(QLatin1String("k")).toString();
  QPointer<FFI> b = parent;
  if (k == QLatin1String("view-only")) {
    const QJsonValue v = e.value(QLatin1String("v"));
    if (!v.isBool()) {
      qCDebug(lcSession) << "sync_peer_option: view-only is not a boolean";
      co_return;
    }
    setViewOnly(peerId, v.toBool());
  } else if (k == QLatin1String("keyboard_mode")) {
    if (b) {
      auto updated = b->inputModel().updateKeyboardMode();
      co_await updated;
    }
  } else if (k == QLatin1String("input_source")) {
    // The input source is never kept here: it is read from the core each time it is needed.
    if (b) qCDebug(lcSession).noquote() << QStringLiteral("input source now ") + b->platform().bind().mainGetInputSource();
  }
}

QCoro::Task<void> FfiModel::updatePrivacyMode(bridge::SessionId sid, QString peerId) {
  emit changed();
  QPointer<FFI> b = parent;
  if (!b) co_return;
  try {
    QString value;
    if (b->platform().bind().sessionGetToggleOptionSync(sid, QStringLiteral("privacy-mode"))) {
      auto read = b->platform().bind().sessionGetOption(sid, QStringLiteral("privacy-mode-impl-key"));
      const std::optional<QString> key = co_await read;
      if (!b) co_return;
      value = key.value_or(QStringLiteral("privacy_mode_impl_mag"));
    }
    if (auto* state = PrivacyModeState::find(b->states(), peerId)) state->set(value);
  } catch (const std::exception& error) {
    qCDebug(lcSession) << "privacy mode not refreshed:" << error.what();
  }
}

void FfiModel::updateBlockInputState(const QJsonObject& e, const QString& peerId) {
  emit changed();
  if (!parent) return;
  if (auto* state = BlockInputState::find(parent->states(), peerId))
    state->set(e.value(QLatin1String("input_state")).toString() == QLatin1String("on"));
}

bool FfiModel::updateLastCursorId(const QJsonObject& e) {
  const QJsonValue id = e.value(QLatin1String("id"));
  if (!id.isString()) {
    qCDebug(lcSession) << "cursor_id without a text id";
    return false;
  }
  if (parent) parent->cursorModel().setId(id.toString());
  return true;
}

void FfiModel::handleCursorId(const QJsonObject& e) {
  cachedPeerData.lastCursorId = e;
  if (parent) parent->cursorModel().updateCursorId(e);
}

QCoro::Task<void> FfiModel::handleCursorData(bridge::EventToUI::Cursor cursor) {
  cachedPeerData.lastCursorId = QJsonObject{{QStringLiteral("id"), cursor.id}};
  QPointer<FFI> b = parent;
  if (!b) co_return;
  b->cursorModel().setId(cursor.id);
  auto updated = b->cursorModel().updateCursorData(std::move(cursor));
  co_await updated;
}

void FfiModel::setConnectionType(const QString& peerId, bool isSecure, bool isDirect, const QString& streamType) {
  cachedPeerData.secure = isSecure;
  cachedPeerData.direct = isDirect;
  cachedPeerData.streamType = streamType;
  secure = isSecure;
  direct = isDirect;
  if (!parent) return;
  if (auto* type = ConnectionTypeState::find(parent->states(), peerId)) {
    type->setSecure(isSecure);
    type->setDirect(isDirect);
    type->setStreamType(streamType);
  }
}

QCoro::Task<void> FfiModel::checkDesktopKeyboardMode() {
  QPointer<FfiModel> self(this);
  QPointer<FFI> b = parent;
  if (!b) co_return;
  auto& core = b->platform().bind();
  const bridge::SessionId sid = sessionId;
  const QString source = displayWindows.inputSource ? displayWindows.inputSource() : core.mainGetInputSource();
  const bool ownSource = source == session::kInputSource2;
  std::optional<QString> stored;
  if (!ownSource) {
    auto read = core.sessionGetKeyboardMode(sid);
    stored = co_await read;
    if (!self || !b) co_return;
  }
  const auto chosen = session::chooseKeyboardMode(
      ownSource, stored, [&b, &sid](const QString& mode) { return b->platform().bind().sessionIsKeyboardModeSupported(sid, mode); });
  if (!chosen) co_return;
  auto set = b->platform().bind().sessionSetKeyboardMode(sid, *chosen);
  // Only the UI's own input source waits for the mode to be stored.
  if (ownSource) co_await set;
}

QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
  QPointer<FfiModel> self(this);
  // The connected-waiting dialog, as the message-box handling shows it for a new connection.
  auto shown = dispatch(QJsonObject{{QStringLiteral("name"), QStringLiteral("msgbox")},
                                    {QStringLiteral("type"), QStringLiteral("success")},
                                    {QStringLiteral("title"), QStringLiteral("Successful")},
                                    {QStringLiteral("text"), QStringLiteral("Connected, waiting for image...")},
                                    {QStringLiteral("link"), QString()}},
                        sessionId, peerId);
  co_await shown;
  if (!self) co_return;
  auto privacy = updatePrivacyMode(sessionId, peerId);
  (void)privacy;
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  auto replayed = handlePeerInfo(data.peerInfo, peerId, true);
  co_await replayed;
  if (!self) co_return;
  if (!data.lastCursorId.isEmpty()) {
    updateLastCursorId(data.lastCursorId);
    handleCursorId(data.lastCursorId);
  }
}

}  // namespace kestrine::ui::model
