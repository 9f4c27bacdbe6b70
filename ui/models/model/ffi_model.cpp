#include "models/model/ffi_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

#include "models/shared_state.h"
#include "models/ab_model.h"
#include "models/server_model.h"
#include "models/model/canvas_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/model/cursor_model.h"
#include "models/model/elevation_model.h"
#include "models/model/ffi.h"
#include "models/file_model.h"
#include "models/file_model_jobs.h"
#include "models/model/image_model.h"
#include "models/input_model.h"
#include "models/model/model_log.h"
#include "models/model/dialog_manager.h"
#include "models/model/object_registry.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/recording_model.h"
#include "models/model/shortcut_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

namespace {

QString field(const QJsonObject& e, const char* key, const QString& fallback = {}) {
  const QJsonValue v = e.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.isDouble()) return QString::number(v.toDouble());
  return fallback;
}
bool isTrue(const QJsonObject& e, const char* key) { return field(e, key) == QLatin1String("true"); }

void setTimerUp(QTimer& t, int ms) {
  t.setSingleShot(true);
  t.setInterval(ms);
}

}  // namespace

FfiModel::FfiModel(QPointer<FFI> parentBundle)
    : parent(std::move(parentBundle)),
      sessionId(parent ? parent->sessionId : bridge::SessionId::generate()),
      pi_(std::make_unique<PeerInfo>()) {
  setTimerUp(pendingMonitorRestoreTimer, 1500);
  setTimerUp(screenshotTimer, 30000);
  connect(&pendingMonitorRestoreTimer, &QTimer::timeout, this, [this] {
    if (parent) parent->applyPendingMonitorRestore();
  });
  clear();
}

FfiModel::~FfiModel() = default;

void FfiModel::clear() {
  pi_ = std::make_unique<PeerInfo>();
  lastSelectedDisplay.reset();
  cancelPendingMonitorRestore();
  secure.reset();
  direct.reset();
  reconnectTimer.stop();
  resetRestartReconnectState();
  clearPermissions();
  waitForImageTimer.stop();
  screenshotTimer.stop();
}

void FfiModel::resetRestartReconnectState() { restartReconnectTimer.stop(); }

void FfiModel::setPermissions(const QMap<QString, bool>& map) {
  permissions().clear();
  for (auto it = map.begin(); it != map.end(); ++it) permissions().insert(it.key(), it.value());
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor) return;
  showMyCursor = value;
  emit changed();
}

SessionEventHandler FfiModel::startEventListener(const bridge::SessionId& sid, const QString& peerId) {
  return [self = QPointer<FfiModel>(this), sid, peerId](QJsonObject event) -> QCoro::Task<void> {
    if (!self) co_return;
    auto done = self->dispatch(std::move(event), sid, peerId);
    co_await done;
  };
}

void FfiModel::updateEventListener(const bridge::SessionId& sid, const QString& peerId) {
  if (!parent) return;
  SessionEventHandler handler = startEventListener(sid, peerId);
  parent->platform().setEventCallback([handler](const QJsonObject& event) { return handler(event); });
}

QCoro::Task<void> FfiModel::dispatch(QJsonObject e, bridge::SessionId sid, QString peerId) {
  const QString name = e.value(QLatin1String("name")).toString();
  QPointer<FFI> b = parent;
  QPointer<FfiModel> self(this);
  auto is = [&name](const char* n) { return name == QLatin1String(n); };

  // The view layer's handling of message boxes and notices; none without a view layer.
  auto notices = [this]() -> SessionNotices* {
    const auto& noticesOf = defaultBundleDialogViews().sessionNotices;
    return noticesOf ? &noticesOf(*this) : nullptr;
  };

  if (is("msgbox")) {
    if (SessionNotices* n = notices()) {
      auto handled = n->handleMsgBox(e, sid);
      co_await std::move(handled);
    }
  } else if (is("toast")) {
    if (SessionNotices* n = notices()) n->handleToast(e);
  } else if (is("set_multiple_windows_session")) {
    if (SessionNotices* n = notices()) n->handleMultipleWindowsSession(e, sid);
  } else if (is("peer_info")) {
    auto handled = handlePeerInfo(e, peerId, false);
    co_await handled;
  } else if (is("sync_peer_info")) {
    handleSyncPeerInfo(e, sid, peerId);
  } else if (is("sync_platform_additions")) {
    handlePlatformAdditions(e);
  } else if (is("connection_ready")) {
    setConnectionType(peerId, isTrue(e, "secure"), isTrue(e, "direct"), field(e, "stream_type"));
    resetRestartReconnectState();
  } else if (is("switch_display")) {
    handleSwitchDisplay(e, sid, peerId);
  } else if (is("cursor_id")) {
    if (updateLastCursorId(e)) handleCursorId(e);
  } else if (is("cursor_position")) {
    if (b) {
      auto moved = b->cursorModel().updateCursorPosition(e, peerId);
      co_await moved;
    }
  } else if (is("clipboard")) {
    const QString content = field(e, "content");
    if (b && b->env().setClipboardText) {
      b->env().setClipboardText(content);
    } else if (auto* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(content);
    }
  } else if (is("permission")) {
    updatePermission(e, peerId);
  } else if (is("chat_client_mode")) {
    if (b) b->chatModel().receive(ChatModel::clientModeID, field(e, "text"));
  } else if (is("chat_server_mode")) {
    // An id that is not a decimal integer names no connection.
    bool ok = false;
    const int id = field(e, "id").toInt(&ok);
    if (b && ok) b->chatModel().receive(id, field(e, "text"));
  } else if (is("terminal_response")) {
    if (b) b->routeTerminalResponse(e);
  } else if (is("file_dir")) {
    if (b) b->fileModel().receiveFileDir(e);
  } else if (is("empty_dirs")) {
    if (b) b->fileModel().receiveEmptyDirs(e);
  } else if (is("job_progress")) {
    if (b) b->fileModel().jobController().tryUpdateJobProgress(e);
  } else if (is("job_done")) {
    if (b) {
      auto done = b->fileModel().jobController().jobDone(e);
      const bool refresh = co_await done;
      if (refresh && b) {
        auto again = b->fileModel().refreshAll();
        (void)again;
      }
    }
  } else if (is("job_error")) {
    if (b) b->fileModel().handleJobError(e);
  } else if (is("override_file_confirm")) {
    if (b) b->fileModel().postOverrideFileConfirm(e);
  } else if (is("load_last_job")) {
    if (b) {
      auto loaded = b->fileModel().jobController().loadLastJob(e);
      co_await std::move(loaded);
    }
  } else if (is("update_folder_files")) {
    if (b) b->fileModel().jobController().updateFolderFiles(e);
  } else if (is("add_connection")) {
    if (b) b->serverModel().addConnection(e);
  } else if (is("on_client_remove")) {
    if (b) b->serverModel().onClientRemove(e);
  } else if (is("update_quality_status")) {
    if (b) b->qualityMonitorModel().updateQualityStatus(e);
  } else if (is("update_block_input_state")) {
    updateBlockInputState(e, peerId);
  } else if (is("update_privacy_mode")) {
    auto refreshed = updatePrivacyMode(sid, peerId);
    co_await refreshed;
  } else if (is("show_elevation")) {
    if (b) b->serverModel().setShowElevation(isTrue(e, "show"));
  } else if (is("cancel_msgbox")) {
    if (SessionNotices* n = notices()) n->cancelMsgBox(e, sid);
  } else if (is("switch_back")) {
    if (b) {
      const QString peer = field(e, "peer_id");
      auto switched = b->platform().bind().sessionSwitchSides(sid);
      co_await switched;
      if (b && b->env().closeConnection) b->env().closeConnection(peer);
    }
  } else if (is("portable_service_running")) {
    if (b) b->elevationModel().portableServiceRunning = isTrue(e, "running");
  } else if (is("on_url_scheme_received")) {
    if (SessionNotices* n = notices()) {
      auto handled = n->onUrlSchemeReceived(e);
      co_await std::move(handled);
    }
  } else if (is("on_voice_call_waiting")) {
    if (b) b->chatModel().onVoiceCallWaiting();
  } else if (is("on_voice_call_started")) {
    if (b) b->chatModel().onVoiceCallStarted();
  } else if (is("on_voice_call_closed")) {
    if (b) b->chatModel().onVoiceCallClosed();
  } else if (is("on_voice_call_incoming")) {
    if (b) b->chatModel().onVoiceCallIncoming();
  } else if (is("update_voice_call_state")) {
    if (b) b->serverModel().updateVoiceCallState(e);
  } else if (is("fingerprint")) {
    if (b) {
      if (auto* state = FingerprintState::find(b->states(), peerId)) state->set(field(e, "fingerprint"));
    }
  } else if (is("sync_peer_hash_password_to_personal_ab")) {
    if (b && b->env().role == DesktopType::main && e.contains(QLatin1String("id")) &&
        e.contains(QLatin1String("hash")) && b->env().globalBundle) {
      b->env().globalBundle->abModel().onSyncPeerHashPassword(field(e, "id"), field(e, "hash"));
    }
  } else if (is("cm_file_transfer_log")) {
    // The process-wide bundle is made before it could point to itself: the connection manager's own
    // dispatch (its global bundle's) finds itself as the instance's registered bundle instead.
    FFI* global = b ? b->env().globalBundle.data() : nullptr;
    if (!global && b && b->env().registry && b->env().registry->find<FFI>() == b.data()) global = b.data();
    if (global) global->cmFileModel().onFileTransferLog(e);
  } else if (is("sync_peer_option")) {
    auto applied = handleSyncPeerOption(e, peerId);
    co_await applied;
  } else if (is("follow_current_display")) {
    handleFollowCurrentDisplay(e, sid, peerId);
  } else if (is("use_texture_render")) {
    if (SessionNotices* n = notices()) n->handleUseTextureRender(e, sid);
  } else if (is("selected_files") || is("send_emptry_dirs")) {
    // Known and not used.
  } else if (is("record_status")) {
    if (b && (b->env().role == DesktopType::remote || b->env().role == DesktopType::viewCamera))
      b->recordingModel().updateStatus(isTrue(e, "start"));
  } else if (is("printer_request")) {
    if (SessionNotices* n = notices()) n->handlePrinterRequest(e, sid);
  } else if (is("screenshot")) {
    if (SessionNotices* n = notices()) n->handleScreenshot(e, sid);
  } else if (is("exit_relative_mouse_mode")) {
    if (b) b->inputModel().exitRelativeMouseModeWithKeyRelease();
  } else if (is("shortcut_triggered")) {
    const QJsonValue action = e.value(QLatin1String("action"));
    if (b && action.isString()) b->shortcutModel().onTriggered(action.toString());
  } else {
    qCDebug(lcSession).noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
  }
}

}  // namespace kestrine::ui::model
