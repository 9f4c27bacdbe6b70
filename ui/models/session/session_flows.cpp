#include "session_flows.h"

#include <chrono>

#include "session_log.h"

namespace kestrine::session {

using namespace std::chrono_literals;

CoreStream<EventToUI> startNewSession(KestrineImpl& core, const SessionId& sid, const SessionAddArgs& a) {
  core.sessionAddSync(sid, a.peerId, a.isFileTransfer, a.isViewCamera, a.isPortForward, a.isRdp, a.isTerminal,
                      a.switchUuid, a.forceRelay, a.password, a.isSharedPassword, a.connToken, a.loginMethod);
  return core.sessionStart(sid, a.peerId);
}

std::optional<CoreStream<EventToUI>> startMovedTab(KestrineImpl& core, const SessionId& sid, const QString& peerId,
                                                   std::optional<int> display,
                                                   const std::optional<QList<int32_t>>& displays, bool isViewCamera) {
  if (!display) return core.sessionStart(sid, peerId);
  if (!displays) {
    qCWarning(lcKestrineSession).noquote() << "Unreachable, failed to add existed session to " + peerId +
                                                  ", the displays is null while display is " + QString::number(*display);
    return std::nullopt;
  }
  const QString error = core.sessionAddExistedSync(peerId, sid, *displays, isViewCamera);
  if (!error.isEmpty()) {
    qCWarning(lcKestrineSession).noquote() << "Unreachable, failed to add existed session to " + peerId + ", " + error;
    return std::nullopt;
  }
  return core.sessionStartWithDisplays(sid, peerId, *displays);
}

QCoro::Task<> restoreMovedTab(KestrineImpl& core, SessionId sid, int currentDisplay, int displayCount,
                              std::function<QCoro::Task<>()> applyCachedSessionData) {
  if (applyCachedSessionData) {
    auto cached = applyCachedSessionData();
    co_await cached;
  }
  for (int32_t d : displaysOf(currentDisplay, displayCount)) {
    auto refresh = core.sessionRefresh(sid, static_cast<uint64_t>(d));
    co_await refresh;
  }
  auto init = core.sessionRequestNewDisplayInitMsgs(sid, static_cast<uint64_t>(std::max(0, currentDisplay)));
  co_await init;
}

QCoro::Task<bool> flipToggle(KestrineImpl& core, SessionId sid, QString key, bool viewOnly, bool showRemoteCursor) {
  auto flip = core.sessionToggleOption(sid, key);
  co_await flip;
  auto read = core.sessionGetToggleOption(sid, key);
  const bool on = (co_await read).value_or(false);
  if (const auto other = coupledToggle(key, on, viewOnly, showRemoteCursor)) {
    auto flipOther = core.sessionToggleOption(sid, *other);
    co_await flipOther;
  }
  if (key == QLatin1String("i444")) core.sessionChangePreferCodec(sid);
  co_return on;
}

QCoro::Task<> chooseCodec(KestrineImpl& core, SessionId sid, QString codec) {
  auto store = core.sessionPeerOption(sid, QStringLiteral("codec-preference"), codec);
  co_await store;
  core.sessionChangePreferCodec(sid);
}

QCoro::Task<bool> typeStoredOsPassword(KestrineImpl& core, SessionId sid) {
  auto read = core.sessionGetOption(sid, QStringLiteral("os-password"));
  const QString stored = (co_await read).value_or(QString());
  if (stored.isEmpty()) co_return false;
  core.sessionInputOsPassword(sid, stored);
  co_return true;
}

void saveOsPassword(KestrineImpl& core, const SessionId& sid, const QString& typed, const QString& stored,
                    bool autoLogin, bool logIn) {
  const OsPasswordChoice chosen = osPasswordChoice(typed, stored);
  if (chosen.write) core.sessionPeerOption(sid, QStringLiteral("os-password"), chosen.password);
  core.sessionPeerOption(sid, QStringLiteral("auto-login"), autoLogin ? QStringLiteral("Y") : QString());
  if (logIn && !chosen.password.isEmpty()) core.sessionInputOsPassword(sid, chosen.password);
}

void pointerEnterOrLeave(KestrineImpl& core, const SessionId& sid, const QString& inputSource, bool enter) {
  if (inputSource == kInputSource2) return;
  core.sessionEnterOrLeave(sid, enter);
  if (enter) core.setCurSessionId(sid);
}

QCoro::Task<bool> sendRelativeMouse(KestrineImpl& core, SessionId sid, int dx, int dy, Modifiers modifiers) {
  try {
    auto send = core.sessionSendMouse(sid, mouseRelative(dx, dy, modifiers));
    co_await send;
    co_return true;
  } catch (const std::exception& e) {
    qCWarning(lcKestrineSession).noquote() << "[RelMouse] Error sending mouse message: " + QString::fromUtf8(e.what());
  }
  co_return false;
}

QCoro::Task<> pressMobileButton(KestrineImpl& core, SessionId sid, MobileButton button, int32_t lockModes,
                                SessionClock& clock) {
  const auto usage = static_cast<int32_t>(button);
  const QString text = QStringLiteral("ovrin_key");
  core.sessionHandleOvrinKeyEvent(sid, text, usage, lockModes, true);
  auto wait = sleepFor(clock, 100ms);
  co_await wait;
  core.sessionHandleOvrinKeyEvent(sid, text, usage, lockModes, false);
}

bool setTrackpadSpeed(KestrineImpl& core, const SessionId& sid, int32_t current, int32_t chosen) {
  if (current == chosen) return false;
  core.sessionSetTrackpadSpeed(sid, chosen);
  return true;
}

bool asksForNoteAtEnd(KestrineImpl& core, const SessionId& sid) {
  return !core.sessionGetAuditServerSync(sid, QStringLiteral("conn")).isEmpty() &&
         core.sessionGetLastAuditNote(sid).isEmpty();
}

QCoro::Task<QString> ensureKeyboardMode(KestrineImpl& core, SessionId sid, bool inputSource2, bool waylandPeer) {
  auto supported = [&core, &sid](const QString& mode) { return core.sessionIsKeyboardModeSupported(sid, mode); };
  std::optional<QString> stored;
  if (!inputSource2) {
    auto read = core.sessionGetKeyboardMode(sid);
    stored = co_await read;
  }
  QString mode = keyboardModeShown(stored);
  if (const auto chosen = chooseKeyboardMode(inputSource2, stored, supported)) {
    auto set = core.sessionSetKeyboardMode(sid, *chosen);
    co_await set;
    mode = *chosen;
  }
  if (waylandPeer) {
    if (const auto map = waylandKeyboardMode(mode, supported)) {
      auto set = core.sessionSetKeyboardMode(sid, *map);
      co_await set;
      auto reread = core.sessionGetKeyboardMode(sid);
      mode = keyboardModeShown(co_await reread);
    }
  }
  co_return mode;
}

QCoro::Task<QString> pickKeyboardMode(KestrineImpl& core, SessionId sid, QString mode, bool inputSource2,
                                      bool waylandPeer) {
  auto supported = [&core, &sid](const QString& m) { return core.sessionIsKeyboardModeSupported(sid, m); };
  if (userKeyboardModeAllowed(mode, inputSource2, waylandPeer, supported)) {
    auto set = core.sessionSetKeyboardMode(sid, mode);
    co_await set;
  }
  auto read = core.sessionGetKeyboardMode(sid);
  co_return keyboardModeShown(co_await read);
}

}  // namespace kestrine::session
