#include "models/model/shortcut_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "utils/text_helpers.h"
#include "models/tab_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/chat_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/model_log.h"
#include "models/model/recording_model.h"
#include "utils/native_model.h"
#include "models/session/input_messages.h"

namespace kestrine::ui::model {

namespace {

const QString kOption = QString::fromLatin1(kKeyboardShortcutsOption);

struct ConfigCache {
  std::optional<QString> text;
  ShortcutConfig full, active;
};
// Parsing follows the text, which is the same whoever reads it; one cache per thread is enough.
ConfigCache& configCache() {
  thread_local ConfigCache cache;
  return cache;
}

}  // namespace

const QList<ToolbarShortcutGroup>& toolbarShortcutGroups() {
  static const QList<ToolbarShortcutGroup> groups{
      {"control actions",
       {QStringLiteral("send_ctrl_alt_del"), QStringLiteral("restart_remote"), QStringLiteral("insert_lock"),
        QStringLiteral("toggle_block_input"), QStringLiteral("switch_sides"), QStringLiteral("refresh"),
        QStringLiteral("screenshot"), QStringLiteral("reset_canvas"), QStringLiteral("send_clipboard_keystrokes")}},
      {"keyboard switches", {QStringLiteral("toggle_swap_ctrl_cmd"), QStringLiteral("toggle_swap_left_right_mouse")}},
      {"cursor switches",
       {QStringLiteral("toggle_show_remote_cursor"), QStringLiteral("toggle_follow_remote_cursor"),
        QStringLiteral("toggle_follow_remote_window"), QStringLiteral("toggle_zoom_cursor")}},
      {"display switches",
       {QStringLiteral("toggle_quality_monitor"), QStringLiteral("toggle_mute"),
        QStringLiteral("toggle_enable_file_copy_paste"), QStringLiteral("toggle_disable_clipboard"),
        QStringLiteral("toggle_lock_after_session_end"), QStringLiteral("toggle_true_color")}},
      {"view style",
       {QStringLiteral("view_mode_original"), QStringLiteral("view_mode_adaptive"), QStringLiteral("view_mode_custom")}},
      {"image quality",
       {QStringLiteral("image_quality_best"), QStringLiteral("image_quality_balanced"),
        QStringLiteral("image_quality_low")}},
      {"codec",
       {QStringLiteral("codec_auto"), QStringLiteral("codec_vp8"), QStringLiteral("codec_vp9"),
        QStringLiteral("codec_av1"), QStringLiteral("codec_h264"), QStringLiteral("codec_h265")}}};
  return groups;
}

ShortcutModel::ShortcutModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

bool ShortcutModel::isLive() const { return parent_ && !parent_->closed; }

void ShortcutModel::registerHandler(const QString& actionId, Handler handler) {
  if (!isLive()) return;
  handlers_.insert(actionId, std::move(handler));
}

void ShortcutModel::unregisterHandler(const QString& actionId) { handlers_.remove(actionId); }

void ShortcutModel::registerRefresher(const QStringList& actionIds, Refresher refresher) {
  if (!isLive()) return;
  auto shared = std::make_shared<Refresher>(std::move(refresher));
  for (const QString& id : actionIds) refreshers_.insert(id, shared);
}

void ShortcutModel::clear() {
  handlers_.clear();
  refreshers_.clear();
}

void ShortcutModel::onTriggered(const QString& actionId) {
  if (!isLive()) return;
  auto work = run(QPointer<ShortcutModel>(this), actionId);
  (void)work;
}

QCoro::Task<void> ShortcutModel::run(QPointer<ShortcutModel> self, QString actionId) {
  try {
    if (const auto refresher = self->refreshers_.value(actionId)) {
      auto refreshed = (*refresher)();
      co_await refreshed;
      // Cleared or re-registered meanwhile: the handler looked up now may belong to another state.
      if (!self || self->refreshers_.value(actionId) != refresher) co_return;
    }
    if (!self || !self->isLive()) co_return;
    const Handler handler = self->handlers_.value(actionId);
    if (!handler) {
      qCDebug(lcSession).noquote() << QStringLiteral("shortcut_triggered: no handler for ") + actionId;
      co_return;
    }
    auto handled = handler();
    co_await handled;
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("shortcut_triggered: handler failed for ") + actionId +
                                        QStringLiteral(": ") + QString::fromUtf8(error.what()) + QLatin1Char('\n');
  } catch (...) {
    qCDebug(lcSession).noquote() << QStringLiteral("shortcut_triggered: handler failed for ") + actionId +
                                        QStringLiteral(": unknown error\n");
  }
}

ShortcutPlatformCapabilities ShortcutModel::currentPlatformCapabilities() { return ShortcutPlatformCapabilities{}; }

ShortcutConfig ShortcutModel::config(bridge::KestrineImpl& core, bool active) {
  const QString text = core.mainGetLocalOption(kOption);
  ConfigCache& cache = configCache();
  if (!cache.text || *cache.text != text) {
    cache.full = ShortcutConfig::parse(text);
    cache.active = cache.full.forPlatform(currentPlatformCapabilities());
    cache.text = text;
  }
  return active ? cache.active : cache.full;
}

bool ShortcutModel::isEnabled(bridge::KestrineImpl& core) { return config(core).enabled; }
bool ShortcutModel::isPassThrough(bridge::KestrineImpl& core) { return config(core).passThrough; }

QCoro::Task<void> ShortcutModel::setEnabled(bridge::KestrineImpl& core, bool enabled) {
  const QString stored = core.mainGetLocalOption(kOption);
  const bool seed = enabled && shouldSeedDefaultShortcutBindings(stored.isEmpty() ? QStringLiteral("{}") : stored);
  const QString defaults = seed ? core.mainGetDefaultKeyboardShortcuts() : QString();
  const QString text = shortcut_json::withEnabled(stored, enabled, defaults, currentPlatformCapabilities());
  auto storing = core.mainSetLocalOption(kOption, text);
  co_await storing;
  core.mainReloadKeyboardShortcuts();
}

QCoro::Task<void> ShortcutModel::setPassThrough(bridge::KestrineImpl& core, bool passThrough) {
  const QString text = shortcut_json::withPassThrough(core.mainGetLocalOption(kOption), passThrough);
  auto storing = core.mainSetLocalOption(kOption, text);
  co_await storing;
  core.mainReloadKeyboardShortcuts();
}

std::optional<QString> ShortcutDisplay::formatFor(bridge::KestrineImpl& core, const QString& actionId,
                                                  bool requireEnabled) {
  return formatShortcutFor(core.mainGetLocalOption(kOption), actionId, requireEnabled);
}

std::optional<int> displayAfterStep(int current, int count, int step) {
  if (count <= 1) return std::nullopt;
  if (current == -1) return step < 0 ? count - 1 : 0;
  return ((current + step) % count + count) % count;
}

std::optional<int> tabAfterStep(const QStringList& keys, const QString& peerId, int step) {
  const int n = static_cast<int>(keys.size());
  if (n <= 1) return std::nullopt;
  const int own = static_cast<int>(keys.indexOf(peerId));
  if (own < 0) return std::nullopt;
  return ((own + step) % n + n) % n;
}

std::optional<QString> findPrivacyImpl(const QJsonObject& platformAdditions, const QString& tip) {
  const QJsonValue list = platformAdditions.value(QLatin1String("supported_privacy_mode_impl"));
  for (const QJsonValue& item : list.toArray()) {
    const QJsonArray pair = item.toArray();
    if (item.isArray() && pair.size() >= 2 && pair.at(1).toString() == tip && pair.at(1).isString())
      return pair.at(0).toString();
  }
  return std::nullopt;
}

namespace {

using Guard = QPointer<FFI>;

bridge::KestrineImpl* shortcutCoreOf(const Guard& b) {
  if (!b || b->closed || b->env().platform == nullptr || !b->platform().isBound()) return nullptr;
  return &b->platform().bind();
}

QString privacyMode(FFI& b) {
  const auto* state = PrivacyModeState::find(b.states(), b.id);
  return state ? state->value() : QString();
}

// Switching displays keeps the privacy mode working only where the peer's implementation allows it.
bool allowDisplaySwitchInPrivacyMode(FFI& b, const QString& implKey) {
  const PeerInfo& pi = b.ffiModel().pi();
  if (pi.platform == QLatin1String("Mac OS")) return true;
  if (pi.platform != QLatin1String("Windows")) return false;
  if (implKey != QLatin1String("privacy_mode_impl_mag") && implKey != QLatin1String("privacy_mode_impl_exclude_from_capture"))
    return false;
  return versionCmp(b.platform(), pi.version, QStringLiteral("1.4.8")) >= 0;
}

bool displaySwitchBlocked(FFI& b) {
  const QString mode = privacyMode(b);
  return !mode.isEmpty() && !allowDisplaySwitchInPrivacyMode(b, mode);
}

QCoro::Task<void> openDisplay(Guard b, int display, bool updateCursorPos, int windowId) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr) co_return;
  PeerInfo& pi = b->ffiModel().pi();
  if (pi.isSupportMultiUiSession && core->sessionGetDisplaysAsIndividualWindows(b->sessionId) == QLatin1String("Y")) {
    const QJsonObject arg{{QStringLiteral("window_id"), windowId},
                          {QStringLiteral("peer_id"), b->id},
                          {QStringLiteral("display"), display},
                          {QStringLiteral("display_count"), static_cast<int>(pi.displays().size())},
                          {QStringLiteral("window_type"), static_cast<int>(WindowType::RemoteDesktop)}};
    if (b->env().callWindow) {
      auto asked = b->env().callWindow(0, QStringLiteral("open_monitor_session"),
                                       QString::fromUtf8(QJsonDocument(arg).toJson(QJsonDocument::Compact)));
      (void)asked;  // not awaited: the main window opens it in its own time
    }
    co_return;
  }
  // The same tab shows it: the switch, then the model follows the new display at once.
  auto opened = openMonitorInTheSameTab(b, display, true, updateCursorPos);
  co_await opened;
}

QCoro::Task<void> switchDisplayBy(Guard b, int step, int windowId) {
  if (!b || displaySwitchBlocked(*b)) co_return;
  const PeerInfo& pi = b->ffiModel().pi();
  const auto target = displayAfterStep(pi.currentDisplay, static_cast<int>(pi.displays().size()), step);
  if (!target) co_return;
  auto opened = openDisplay(b, *target, false, windowId);
  co_await opened;
}

QCoro::Task<void> showAllDisplays(Guard b, int windowId) {
  if (!b || displaySwitchBlocked(*b)) co_return;
  const PeerInfo& pi = b->ffiModel().pi();
  if (!pi.isSupportMultiUiSession || pi.displays().size() <= 1 || pi.currentDisplay == -1) co_return;
  auto opened = openDisplay(b, -1, true, windowId);
  co_await opened;
}

QCoro::Task<bool> toggleAndRead(Guard b, QString option) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr) co_return false;
  const bridge::SessionId sid = b->sessionId;
  auto toggled = core->sessionToggleOption(sid, option);
  co_await toggled;
  auto read = core->sessionGetToggleOption(sid, option);
  const std::optional<bool> value = co_await read;
  co_return value.value_or(false);
}

QCoro::Task<bool> readToggle(Guard b, QString option) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr) co_return false;
  auto read = core->sessionGetToggleOption(b->sessionId, option);
  const std::optional<bool> value = co_await read;
  co_return value.value_or(false);
}

void applyViewOnly(FFI& b, bool value) {
  // The page's reaction to view-only (menus, cursor, input) comes with the session flags handling.
  b.ffiModel().viewOnly = value;
  emit b.ffiModel().changed();
}

QCoro::Task<void> toggleShowMyCursor(Guard b) {
  auto on = toggleAndRead(b, QStringLiteral("show-my-cursor"));
  const bool shown = co_await on;
  if (!shortcutCoreOf(b)) co_return;
  b->ffiModel().setShowMyCursor(shown);
  if (shown && !b->ffiModel().viewOnly) {
    auto viewOnly = toggleAndRead(b, QStringLiteral("view-only"));
    const bool value = co_await viewOnly;
    if (!shortcutCoreOf(b)) co_return;
    applyViewOnly(*b, value);
  }
}

QCoro::Task<void> toggleViewOnly(Guard b) {
  auto viewOnly = toggleAndRead(b, QStringLiteral("view-only"));
  const bool value = co_await viewOnly;
  if (!shortcutCoreOf(b)) co_return;
  applyViewOnly(*b, value);
  auto cursor = readToggle(b, QStringLiteral("show-my-cursor"));
  const bool shown = co_await cursor;
  if (!shortcutCoreOf(b)) co_return;
  b->ffiModel().setShowMyCursor(shown);
}

QCoro::Task<void> setKeyboardMode(Guard b, QString mode, StateGlobal* state) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr) co_return;
  if (!b->ffiModel().keyboard() || b->ffiModel().viewOnly) co_return;
  const bridge::SessionId sid = b->sessionId;
  const bool inputSource2 = state && state->inputSource == QLatin1String("Input source 2");
  const auto supported = [core, sid](const QString& m) { return core->sessionIsKeyboardModeSupported(sid, m); };
  if (!session::userKeyboardModeAllowed(mode, inputSource2, b->ffiModel().pi().isWayland(), supported)) co_return;
  auto set = core->sessionSetKeyboardMode(sid, mode);
  co_await set;
  if (!shortcutCoreOf(b)) co_return;
  auto update = b->inputModel().updateKeyboardMode();
  co_await update;
}

bool showVirtualDisplayMenu(FFI& b) {
  const PeerInfo& pi = b.ffiModel().pi();
  return pi.platform == QLatin1String("Windows") && pi.isInstalled() && (pi.isKestrineIdd() || pi.isAmyuniIdd());
}

bool checkPrivacyModeAllowed(FFI& b, const QString& implKey) {
  FfiModel& m = b.ffiModel();
  if (b.connType != ConnType::defaultConn || m.viewOnly) return false;
  const QString active = privacyMode(b);
  if (active.isEmpty() && (!m.pi().features.privacyMode || !m.keyboard())) return false;
  if (implKey == active) return true;
  if (m.permissions().contains(QStringLiteral("privacy_mode")) && !m.permissions().value(QStringLiteral("privacy_mode")))
    return false;
  if (allowDisplaySwitchInPrivacyMode(b, implKey)) return true;
  if (m.pi().currentDisplay == 0 && !b.platform().bind().sessionIsMultiUiSession(b.sessionId)) return true;
  b.dialogs().msgBox(b.sessionId, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
                     QStringLiteral("Please switch to Display 1 first"), QString(), MsgBoxEnv{});
  return false;
}

QCoro::Task<void> togglePrivacyImpl(Guard b, QString implKey) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr || !checkPrivacyModeAllowed(*b, implKey)) co_return;
  auto toggled = core->sessionTogglePrivacyMode(b->sessionId, implKey, privacyMode(*b) != implKey);
  co_await toggled;
}

QCoro::Task<void> privacyMode1(Guard b) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr) co_return;
  const QJsonObject& additions = b->ffiModel().pi().platformAdditions;
  if (!additions.contains(QLatin1String("supported_privacy_mode_impl"))) {
    if (checkPrivacyModeAllowed(*b, QStringLiteral("privacy_mode_impl_mag"))) {
      auto toggled = core->sessionToggleOption(b->sessionId, QStringLiteral("privacy-mode"));
      co_await toggled;
    }
    co_return;
  }
  const auto impl = findPrivacyImpl(additions, QStringLiteral("privacy_mode_impl_mag_tip"));
  if (!impl) co_return;
  auto toggled = togglePrivacyImpl(b, *impl);
  co_await toggled;
}

QCoro::Task<void> privacyMode2(Guard b) {
  if (!shortcutCoreOf(b)) co_return;
  const auto impl = findPrivacyImpl(b->ffiModel().pi().platformAdditions,
                                    QStringLiteral("privacy_mode_impl_virtual_display_tip"));
  if (!impl) co_return;
  auto toggled = togglePrivacyImpl(b, *impl);
  co_await toggled;
}

QCoro::Task<void> plugOutAllVirtualDisplays(Guard b) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr || b->connType != ConnType::defaultConn || !showVirtualDisplayMenu(*b) || !privacyMode(*b).isEmpty())
    co_return;
  const PeerInfo& pi = b->ffiModel().pi();
  if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0) co_return;
  auto toggled = core->sessionToggleVirtualDisplay(b->sessionId, -1, false);
  co_await toggled;
}

QCoro::Task<void> toggleReverseMouseWheel(Guard b) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr || !b->ffiModel().keyboard() || b->ffiModel().viewOnly) co_return;
  const bool reversed = session::reverseMouseWheel(core->sessionGetReverseMouseWheelSync(b->sessionId), [core] {
    return core->mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
  });
  auto set = core->sessionSetReverseMouseWheel(b->sessionId, reversed ? QStringLiteral("N") : QStringLiteral("Y"));
  co_await set;
}

QCoro::Task<void> toggleVoiceCall(Guard b) {
  auto* core = shortcutCoreOf(b);
  if (core == nullptr) co_return;
  const VoiceCallStatus status = b->chatModel().voiceCallStatus();
  if (status == VoiceCallStatus::connected || status == VoiceCallStatus::waitingForResponse) {
    auto closed = core->sessionCloseVoiceCall(b->sessionId);
    co_await closed;
  } else {
    auto requested = core->sessionRequestVoiceCall(b->sessionId);
    co_await requested;
  }
}

QCoro::Task<void> closeTab(Guard b, QPointer<desktop::DesktopTabController> tabs,
                           std::function<QCoro::Task<bool>(QString, desktop::DesktopTabController&)> audit) {
  if (!b || !tabs) co_return;
  const QString peerId = b->id;
  if (!audit) audit = defaultBundleDialogViews().tabAuditCloseCancelled;
  if (audit) {
    auto asked = audit(peerId, *tabs);
    const bool cancelled = co_await std::move(asked);
    if (cancelled || !tabs) co_return;
  }
  tabs->closeBy(peerId);
}

}  // namespace

QCoro::Task<void> openSessionDisplay(QPointer<FFI> bundle, int display, bool updateCursorPos, int windowId) {
  auto opened = openDisplay(std::move(bundle), display, updateCursorPos, windowId);
  co_await opened;
}

bool displaySwitchAllowed(FFI& bundle) { return !displaySwitchBlocked(bundle); }

void registerSessionShortcutActions(FFI& bundle, SessionShortcutContext context) {
  ShortcutModel& model = bundle.shortcutModel();
  const Guard b(&bundle);
  QPointer<StateGlobal> state(context.stateGlobal);
  const int windowId = state ? state->windowId : 0;
  model.registerHandler(QStringLiteral("toggle_fullscreen"), [state]() -> QCoro::Task<void> {
    if (state) state->setFullscreen(!state->fullscreen());
    co_return;
  });
  model.registerHandler(QStringLiteral("toggle_recording"), [b]() -> QCoro::Task<void> {
    if (!b) co_return;
    // A peer that does not permit recording gets no request, as the toolbar shows no button for
    // it; the shortcut says why nothing starts.
    if (!b->recordingModel().start() && !b->ffiModel().permissions().value(QStringLiteral("recording"), true)) {
      DialogManager& dialogs = b->dialogs();
      dialogs.showToast(dialogs.translate(QStringLiteral("The remote side does not permit recording")), ToastKind::error);
      co_return;
    }
    auto toggled = b->recordingModel().toggle();
    co_await toggled;
  });
  model.registerHandler(QStringLiteral("switch_display_next"), [b, windowId] { return switchDisplayBy(b, 1, windowId); });
  model.registerHandler(QStringLiteral("switch_display_prev"), [b, windowId] { return switchDisplayBy(b, -1, windowId); });
  model.registerHandler(QStringLiteral("switch_display_all"), [b, windowId] { return showAllDisplays(b, windowId); });
  if (context.tabController) {
    QPointer<desktop::DesktopTabController> tabs(context.tabController);
    auto switchTabBy = [b, tabs](int step) -> QCoro::Task<void> {
      if (!b || !tabs) co_return;
      QStringList keys;
      for (const auto& t : tabs->tabs()) keys << t.key;
      if (const auto target = tabAfterStep(keys, b->id, step)) tabs->jumpTo(*target);
    };
    model.registerHandler(QStringLiteral("switch_tab_next"), [switchTabBy] { return switchTabBy(1); });
    model.registerHandler(QStringLiteral("switch_tab_prev"), [switchTabBy] { return switchTabBy(-1); });
    model.registerHandler(QStringLiteral("close_tab"), [b, tabs, audit = context.tabAuditCloseCancelled] {
      return closeTab(b, tabs, audit);
    });
  }
  if (ShortcutToolbarState* toolbar = context.toolbarState) {
    model.registerHandler(QStringLiteral("toggle_toolbar"), [b, toolbar]() -> QCoro::Task<void> {
      if (b) toolbar->switchHide(b->sessionId.text());
      co_return;
    });
    model.registerHandler(QStringLiteral("pin_toolbar"), [toolbar]() -> QCoro::Task<void> {
      toolbar->switchPin();
      co_return;
    });
  }
  model.registerHandler(QStringLiteral("toggle_chat"), [b]() -> QCoro::Task<void> {
    if (!b) co_return;
    b->chatModel().changeCurrentKey(b->id, ChatModel::clientModeID);
    b->chatModel().toggleChatOverlay();
    co_return;
  });
  model.registerHandler(QStringLiteral("toggle_voice_call"), [b] { return toggleVoiceCall(b); });
  model.registerHandler(QStringLiteral("toggle_show_my_cursor"), [b] { return toggleShowMyCursor(b); });
  for (const char* mode : {"map", "translate", "legacy"}) {
    model.registerHandler(QStringLiteral("keyboard_mode_") + QLatin1String(mode),
                          [b, m = QString::fromLatin1(mode), state] { return setKeyboardMode(b, m, state.data()); });
  }
  model.registerHandler(QStringLiteral("plug_out_all_virtual_displays"), [b] { return plugOutAllVirtualDisplays(b); });
  model.registerHandler(QStringLiteral("privacy_mode_1"), [b] { return privacyMode1(b); });
  model.registerHandler(QStringLiteral("privacy_mode_2"), [b] { return privacyMode2(b); });
  model.registerHandler(QStringLiteral("toggle_view_only"), [b] { return toggleViewOnly(b); });
  model.registerHandler(QStringLiteral("toggle_reverse_mouse_wheel"), [b] { return toggleReverseMouseWheel(b); });
  model.registerHandler(QStringLiteral("toggle_relative_mouse_mode"), [b]() -> QCoro::Task<void> {
    if (b) b->inputModel().toggleRelativeMouseMode();
    co_return;
  });
}

}  // namespace kestrine::ui::model
