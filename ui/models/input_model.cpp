#include "models/input_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "generated_bridge/kestrine_impl.h"
#include "models/input_key_tables.h"
#include "models/input_shortcut_dispatch.h"
#include "models/input_window_coords.h"
#include "models/model/ffi.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"
#include "models/flows/peer_flows.h"
#include "models/shared_state.h"
#include "utils/text_helpers.h"

namespace kestrine::ui::model {

using namespace input;

namespace {

// The flows' clock over the bundle's clock.
class UiFlowClock final : public models::FlowClock {
 public:
  explicit UiFlowClock(utils::UiClock& clock) : clock_(clock) {}
  QCoro::Task<> sleep(std::chrono::milliseconds d) override { return clock_.sleep(d); }
  qint64 nowMs() const override { return clock_.nowMs(); }

 private:
  utils::UiClock& clock_;
};

bridge::KestrineImpl* coreOf(const QPointer<FFI>& bundle) {
  if (!bundle || bundle->env().platform == nullptr || !bundle->platform().isBound()) return nullptr;
  return &bundle->platform().bind();
}

}  // namespace

InputModel::InputModel(QPointer<FFI> p)
    : parent(std::move(p)),
      sessionId(parent ? parent->sessionId : bridge::SessionId::generate()),
      keyboardState_(&IKeyboardState::system()) {}

InputModel::~InputModel() = default;

// Kept in the window's registry: each window has its own hovered model.
QPointer<QObject>* InputModel::hoveredSlot() const {
  if (!parent || parent->env().states == nullptr) return nullptr;
  return &parent->env().states->hoveredInput;
}

bridge::KestrineImpl* InputModel::core() const { return coreOf(parent); }

bool InputModel::isViewOnly() const { return parent && parent->ffiModel().viewOnly; }
bool InputModel::keyboardPerm() const { return parent && parent->ffiModel().keyboard(); }
QString InputModel::peerVersion() const { return parent ? parent->ffiModel().pi().version : QString(); }
// Without its bundle a model sends nothing, so a missing bundle counts as a camera view.
bool InputModel::isCameraView() const { return !parent || parent->connType == ConnType::viewCamera; }

bool InputModel::handleKeyEvent(const KeyEvent& e) {
  if (!parent) return true;
  trackPressedKey(e.usbHid, e.kind != KeyKind::up);
  // The exit shortcut sees Command as it was held before this key.
  if (relativeMouse().handleKeyEvent(e, modifiers.alt, modifiers.command, modifiers.ctrl)) return true;
  // A key that fired a local shortcut keeps its repeats and release to itself.
  if (localOvrinShortcuts().tryDispatch(e)) return true;
  if (isViewOnly()) {
    tryDispatchOvrinShortcut(e);
    return true;
  }
  if (isCameraView()) return true;
  if (!inputSourceOvrin()) return true;
  syncOvrinShortcutModifiersAfterViewOnly(e.usbHid);
  if (e.kind == KeyKind::up) {
    handleKeyUpEventModifiers(e);
  } else if (e.kind == KeyKind::down) {
    handleKeyDownEventModifiers(e);
  }
  restoreOvrinShortcutModifiers(e);
  newKeyboardMode(e.character, session::hidUsage(e.usbHid), e.kind != KeyKind::up);
  return true;
}

void InputModel::handleKeyDownEventModifiers(const KeyEvent& e) {
  const auto slot = modifierSlot(e.logicalKey);
  if (!slot) return;
  setFlag(modifiers, flagOfSlot(*slot), true);
  toReleaseKeys.slot(*slot) = KeyEvent{KeyKind::up, e.usbHid, e.logicalKey, {}, e.label, e.timestamp};
}

void InputModel::handleKeyUpEventModifiers(const KeyEvent& e) {
  const auto slot = modifierSlot(e.logicalKey);
  if (!slot) return;
  setFlag(modifiers, flagOfSlot(*slot), false);
  toReleaseKeys.slot(*slot).reset();
}

bool InputModel::handleRawKeyEvent(const RawKeyEvent& e) {
  if (!parent) return true;
  trackPressedKey(e.usbHid, e.down);
  if (relativeMouse().handleRawKeyEvent(e)) return true;
  if (localOvrinShortcuts().tryDispatchRaw(e)) return true;
  if (isViewOnly()) {
    tryDispatchRawOvrinShortcut(e, false);
    return true;
  }
  if (isCameraView() || !inputSourceOvrin()) return true;
  syncOvrinShortcutModifiersAfterViewOnly(e.usbHid);
  const auto slot = modifierSlot(e.logicalKey);
  if (e.down) {
    if (!e.repeat) {
      if (e.data.alt && !modifiers.alt) {
        modifiers.alt = true;
      } else if (e.data.ctrl && !modifiers.ctrl) {
        modifiers.ctrl = true;
      } else if (e.data.shift && !modifiers.shift) {
        modifiers.shift = true;
      } else if (e.data.meta && !modifiers.command) {
        modifiers.command = true;
      }
    }
    // By the key alone: a modifier pressed while another is held must be released on leave too.
    if (slot) toReleaseRawKeys.slot(*slot) = e;
  } else {
    if (slot) {
      setFlag(modifiers, flagOfSlot(*slot), false);
      toReleaseRawKeys.slot(*slot).reset();
    }
  }
  if (keyboardMode == QLatin1String("map")) {
    restoreRawOvrinShortcutModifiers(e, true);
    mapKeyboardModeRaw(e);
  } else {
    if (tryDispatchRawOvrinShortcut(e)) return true;
    restoreRawOvrinShortcutModifiers(e, false);
    trackOvrinShortcutKey(e, e.down && !e.repeat, !e.down);
    legacyKeyboardModeRaw(e);
  }
  return true;
}

void InputModel::mapKeyboardModeRaw(const RawKeyEvent& e) {
  int32_t platformCode = -1;
  int32_t positionCode = -1;
  switch (e.data.platform) {
    case RawPlatform::macOS: platformCode = positionCode = e.data.keyCode; break;
    case RawPlatform::windows:
    case RawPlatform::linuxOS:
      platformCode = e.data.keyCode;
      positionCode = e.data.scanCode;
      break;
    case RawPlatform::android:
      platformCode = e.data.keyCode;
      positionCode = e.data.scanCode + 8;
      break;
    case RawPlatform::other: break;
  }
  auto* core = coreOf(parent);
  if (core == nullptr) return;
  auto sent = core->sessionHandleOvrinRawKeyEvent(sessionId, e.character, platformCode, positionCode,
                                                  buildLockModes(), e.down);
  (void)sent;
}

void InputModel::legacyKeyboardModeRaw(const RawKeyEvent& e) {
  if (e.down && e.repeat) {
    sendRawKey(e, false, true);
  } else if (e.down) {
    sendRawKey(e, true, false);
  } else {
    sendRawKey(e, false, false);
  }
}

void InputModel::sendRawKey(const RawKeyEvent& e, bool down, bool press) {
  QString name;
  if (auto byUsage = legacyNameByUsage(e.usbHid)) {
    name = *byUsage;
  } else if (auto byKey = legacyNameByLogicalKey(e.logicalKey)) {
    name = *byKey;
  } else {
    name = e.label;
  }
  inputKey(name, down, press);
}

void InputModel::inputKey(const QString& name, bool down, bool press) {
  if (!keyboardPerm() || isCameraView()) return;
  auto* core = coreOf(parent);
  if (core == nullptr) return;
  auto sent = core->sessionInputKey(sessionId, name, down, press, modifiers.alt, modifiers.ctrl, modifiers.shift,
                                    modifiers.command);
  (void)sent;
}

void InputModel::newKeyboardMode(const QString& character, int32_t usbHid, bool down) {
  auto* core = coreOf(parent);
  if (core == nullptr) return;
  auto sent = core->sessionHandleOvrinKeyEvent(sessionId, character, usbHid, buildLockModes(), down);
  (void)sent;
}

int32_t InputModel::buildLockModes() {
  const LockState l = keyboardState_->locks();
  return session::lockModes(l.caps, l.num, l.scroll);
}

QCoro::Task<void> InputModel::updateKeyboardMode() {
  QPointer<InputModel> self(this);
  auto* core = coreOf(parent);
  if (core == nullptr) co_return;
  auto read = core->sessionGetKeyboardMode(sessionId);
  const std::optional<QString> mode = co_await std::move(read);
  if (!self) co_return;
  keyboardMode = session::keyboardModeShown(mode);
}

void InputModel::enterOrLeave(bool enter) {
  toReleaseKeys.release([this](const KeyEvent& e) { handleKeyEvent(e); });
  toReleaseRawKeys.release([this](const RawKeyEvent& held) {
    RawKeyEvent up = held;
    up.down = false;
    up.repeat = false;
    handleRawKeyEvent(up);
  });
  pointerInImage = enter;
  movedSinceEnter = false;
  if (QPointer<QObject>* slot = hoveredSlot()) {
    if (enter) {
      *slot = this;
    } else if (*slot == this) {
      *slot = nullptr;
    }
  }
  if (!enter) resetModifiers();
  cancelFlingTimer();
  relativeMouse().onEnterOrLeaveImage(enter);
  auto* core = coreOf(parent);
  if (core == nullptr) return;
  if (!inputSourceOvrin()) core->sessionEnterOrLeave(sessionId, enter);
  if (enter) {
    auto sent = core->setCurSessionId(sessionId);
    (void)sent;
  }
}

void InputModel::resetModifiers() {
  modifiers = {};
  if ((!parent || parent->closed) && localOvrinShortcuts_) localOvrinShortcuts_->clear();
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode.value()) return;
  if (auto* core = coreOf(parent)) {
    for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      auto sent = core->sessionInputKey(sessionId, QString::fromLatin1(name), false, false, false, false, false, false);
      (void)sent;
    }
  }
  resetModifiers();
  relativeMouse().setRelativeMouseMode(false);
}

void InputModel::disposeRelativeMouseMode() { relativeMouse().dispose(); }

input::InputTimers& InputModel::inputTimers() {
  if (timers_ == nullptr) {
    ownTimers_ = std::make_unique<input::QtInputTimers>();
    timers_ = ownTimers_.get();
  }
  return *timers_;
}

input::RelativeMouseModel& InputModel::relativeMouse() {
  if (relativeMouse_) return *relativeMouse_;
  QPointer<InputModel> self(this);
  input::RelativeMouseModel::Hooks h;
  h.getKeyboardPerm = [this] { return keyboardPerm(); };
  h.getIsViewCamera = [this] { return isCameraView(); };
  h.getPeerVersion = [this] { return peerVersion(); };
  h.getPeerPlatform = [this] { return peerPlatform(); };
  h.modifyMouseMessage = [this](const QString& m) { return modify(m); };
  h.getPointerInImage = [this] { return pointerInImage; };
  h.setPointerInImage = [this](bool in) { pointerInImage = in; };
  h.sendMouse = [self](QString msg) -> QCoro::Task<void> {
    auto* core = self ? coreOf(self->parent) : nullptr;
    if (core == nullptr) throw std::runtime_error("the session is closed");
    auto send = core->sessionSendMouse(self->sessionId, msg);
    co_await std::move(send);
  };
  h.versionCmp = [this](const QString& a, const QString& b) -> int64_t {
    return parent ? ui::versionCmp(parent->platform(), a, b) : -1;
  };
  h.showToast = [this](const QString& key, bool centred) {
    if (!parent) return;
    DialogManager& dialogs = parent->dialogs();
    dialogs.showToast(dialogs.translate(key), ToastKind::info, ToastPlace::navigator, centred ? 0.0 : 0.8);
  };
  h.warpCursor = [self](QPointF screen, std::function<bool()> stillWanted) -> QCoro::Task<bool> {
    auto* core = self ? coreOf(self->parent) : nullptr;
    if (core == nullptr) co_return false;
    UiFlowClock clock(self->parent->clock());
    auto warp = models::recentrePointer(*core, clock, screen, std::move(stillWanted));
    co_return co_await std::move(warp);
  };
  h.lockGeometry = [this]() -> std::optional<input::LockGeometry> {
    return lockGeometry ? lockGeometry() : std::nullopt;
  };
  input::NativeRelativeMouse* native =
      nativeRelativeMouse != nullptr ? nativeRelativeMouse : (parent ? parent->env().nativeRelativeMouse : nullptr);
  relativeMouse_ = std::make_unique<input::RelativeMouseModel>(sessionId.text(), relativeMouseMode, std::move(h),
                                                                inputTimers(), native);
  relativeMouse_->onDisabled = [this] {
    if (onRelativeMouseModeDisabled) onRelativeMouseModeDisabled();
  };
  return *relativeMouse_;
}
// This platform's pointer path holds no side buttons, so only the hovered mark is left to clear.
void InputModel::disposeSideButtonTracking() {
  if (QPointer<QObject>* slot = hoveredSlot(); slot && *slot == this) *slot = nullptr;
}

}  // namespace kestrine::ui::model

namespace kestrine::ui::model {

using input::PointerKind;
using input::rawMouseEvents;

namespace {

constexpr double kPeerControlStep = 12;  // logical pixels

}  // namespace

bool InputModel::useEdgeScroll() const {
  return parent && parent->canvasModel().scrollStyle() == ScrollStyle::scrolledge;
}
QString InputModel::peerPlatform() const { return parent ? parent->ffiModel().pi().platform : QString(); }

// A view-only session sends pointer input only while it shows the local cursor to the peer.
bool InputModel::pointerGated() const { return !parent || (isViewOnly() && !parent->ffiModel().showMyCursor); }

void InputModel::handleRaw(const PointerEvent& e, const QString& rawType, bool edgeScroll) {
  for (const RawMouseEvent& raw : rawMouseEvents(e.buttons, rawType, lastButtons))
    handleMouse(raw, e.position, edgeScroll);
}

// In relative mouse mode buttons go as relative buttons and moves as motion, never as positions.
bool InputModel::handleRelative(const PointerEvent& e, const QString& rawType) {
  if (!relativeMouseMode.value()) return false;
  for (const RawMouseEvent& raw : rawMouseEvents(e.buttons, rawType, lastButtons)) {
    if (raw.type == QLatin1String("mousemove")) {
      relativeMouse().handleRelativeMouseMove(e.position - imageOrigin);
    } else {
      QVariantMap event{{QStringLiteral("type"), raw.type}, {QStringLiteral("buttons"), raw.buttons}};
      auto sent = relativeMouse().sendRelativeMouseButton(event);
      (void)sent;
    }
  }
  return true;
}

void InputModel::onPointDownImage(const PointerEvent& e) {
  stopFling = true;
  pendingCoordsRefresh = true;
  otherWindowCoords.clear();
  windowFrame.reset();
  if (pointerGated() || isCameraView()) return;
  isPhysicalMouse = e.kind == PointerKind::mouse;
  if (!isPhysicalMouse) return;
  if (handleRelative(e, QStringLiteral("mousedown"))) return;
  handleRaw(e, QStringLiteral("mousedown"), false);
}

void InputModel::onPointUpImage(const PointerEvent& e) {
  pendingCoordsRefresh = false;
  if (pointerGated() || isCameraView()) return;
  if (e.kind != PointerKind::mouse || !isPhysicalMouse) return;
  if (handleRelative(e, QStringLiteral("mouseup"))) return;
  handleRaw(e, QStringLiteral("mouseup"), false);
}

void InputModel::onPointMoveImage(const PointerEvent& e) {
  if (pointerGated() || isCameraView() || e.kind != PointerKind::mouse) return;
  if (pendingCoordsRefresh) {
    pendingCoordsRefresh = false;
    refreshOtherWindowCoords();
  }
  if (!isPhysicalMouse) return;
  if (handleRelative(e, QStringLiteral("mousemove"))) return;
  handleRaw(e, QStringLiteral("mousemove"), useEdgeScroll());
}

void InputModel::onPointHoverImage(const PointerEvent& e) {
  stopFling = true;
  if (pointerGated() || e.kind != PointerKind::mouse) return;
  isPhysicalMouse = true;
  if (handleRelative(e, QStringLiteral("mousemove"))) return;
  handleRaw(e, QStringLiteral("mousemove"), useEdgeScroll());
}

void InputModel::onPointerSignalImage(QPointF scrollDelta) {
  if (!parent || isViewOnly() || isCameraView()) return;
  const QPoint step = input::wheelStepOf(scrollDelta);
  if (auto* core = coreOf(parent)) {
    auto sent = core->sessionSendMouse(sessionId, session::wheelStep(step.x(), step.y()));
    (void)sent;
  }
}

std::optional<QString> InputModel::handleMouse(const RawMouseEvent& raw, QPointF local, bool edgeScroll,
                                               bool moveCanvas, bool onExit) {
  std::optional<QString> msg = processEventToPeer(raw, local, onExit, moveCanvas, edgeScroll);
  if (!msg) return msg;
  if (auto* core = coreOf(parent)) {
    auto sent = core->sessionSendMouse(sessionId, *msg);
    (void)sent;  // failures are not observed
  }
  return msg;
}

std::optional<QString> InputModel::processEventToPeer(RawMouseEvent raw, QPointF local, bool onExit,
                                                      bool moveCanvas, bool edgeScroll) {
  if (isCameraView()) return std::nullopt;
  const int value = raw.buttons;
  const bool releaseOfPressed = raw.type == QLatin1String("mouseup") && !input::wireButtonName(value).isEmpty() &&
                                (value & pressedButtons) != 0;
  const double x = local.x();
  const double y = std::max(0.0, local.y());
  if (checkPeerControlProtected(x, y) && !releaseOfPressed) return std::nullopt;
  QString type;
  if (raw.type == QLatin1String("mousedown")) {
    type = QStringLiteral("down");
  } else if (raw.type == QLatin1String("mouseup")) {
    type = QStringLiteral("up");
  } else if (raw.type == QLatin1String("mousemove")) {
    movedSinceEnter = true;
  } else {
    return std::nullopt;
  }
  if (type == QLatin1String("down") && !movedSinceEnter) {
    // The peer gets a move to the pressed point before the press.
    lastMousePos = QPointF(x, y);
    lastMousePosSeen = true;
    refreshMousePos();
  }
  const bool isMove = type.isEmpty();
  const auto remote = handlePointerDevicePos(QStringLiteral("mouse"), isMove, type, QPointF(x, y), value, edgeScroll,
                                             moveCanvas, onExit);
  if (!remote) return std::nullopt;
  if (releaseOfPressed) pressedButtons &= ~value;
  const QString name = input::wireButtonName(value);
  if (type == QLatin1String("down") && !name.isEmpty()) pressedButtons |= value;
  const QString rx = isMove ? QString::number(static_cast<qint64>(std::trunc(remote->x()))) : QStringLiteral("0");
  const QString ry = isMove ? QString::number(static_cast<qint64>(std::trunc(remote->y()))) : QStringLiteral("0");
  return session::mouseImageEvent(name, type, rx, ry, modifiers);
}

bool InputModel::checkPeerControlProtected(double x, double y) {
  if (!parent || (isViewOnly() && parent->ffiModel().showMyCursor)) return false;
  CursorModel& cursor = parent->cursorModel();
  const QPointF last = lastMousePos;
  lastMousePos = QPointF(x, y);
  lastMousePosSeen = true;
  if (cursor.isPeerControlProtected()) return true;
  if (!cursor.hasLocalControl) {
    // After the peer moved its cursor, only a clear step of the local pointer takes control back.
    if (std::abs(x - last.x()) <= kPeerControlStep && std::abs(y - last.y()) <= kPeerControlStep) return true;
    cursor.hasLocalControl = true;
  }
  return false;
}

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString& kind, bool isMove, const QString& type,
                                                          QPointF local, int buttons, bool edgeScroll,
                                                          bool moveCanvas, bool onExit) {
  if (!parent) return std::nullopt;
  CanvasModel& c = parent->canvasModel();
  CanvasCoords canvas = canvasCoordsOf(c);
  std::optional<QRectF> rect = parent->ffiModel().rect;
  // A drag that left this window over another session window lands on that window's display.
  if (isMove && !otherWindowCoords.empty() && windowFrame && !isInWindow(local, *windowFrame)) {
    if (const RemoteWindowCoords* other = findRemoteCoords(local, otherWindowCoords)) {
      canvas = other->canvas;
      rect = other->remoteRect;
      local -= other->relativeOffset;
      isMove = false;
    }
  }
  const WindowEdges edges = c.edges();
  const QPointF p(local.x() - edges.left(), local.y() - edges.top());
  if (isMove) {
    if (edgeScroll) {
      auto scrolled = c.edgeScrollMouse(p.x(), p.y());
      (void)scrolled;
    } else if (moveCanvas) {
      c.moveDesktopMouse(p.x(), p.y());
    }
    c.updateLocalCursor();
  }
  return input::canvasToRemote(kind, canvas, rect, peerPlatform(), type, buttons, p, onExit);
}

void InputModel::refreshOtherWindowCoords() {
  auto fetch = [](QPointer<InputModel> self) -> QCoro::Task<void> {
    if (!self || !self->parent) co_return;
    auto turn = self->parent->clock().sleep(std::chrono::milliseconds(0));
    co_await std::move(turn);
    if (!self || !self->parent) co_return;
    auto source = self->parent->cursorModel().remoteWindowsSource;
    if (!source) co_return;
    auto read = source();
    RemoteWindowsSnapshot snapshot = placeRelativeToFrame(co_await std::move(read));
    if (!self) co_return;
    self->windowFrame = snapshot.frame;
    for (RemoteWindowCoords& other : snapshot.others) self->otherWindowCoords.push_back(std::move(other));
  };
  auto fetching = fetch(QPointer<InputModel>(this));
  (void)fetching;
}

std::optional<QString> InputModel::tryMoveEdgeOnExit(QPointF local) {
  return handleMouse({0, QStringLiteral("mousemove")}, local, false, true, true);
}

std::optional<QString> InputModel::refreshMousePos() {
  if (!lastMousePosSeen) return std::nullopt;
  return handleMouse({0, QStringLiteral("mousemove")}, lastMousePos, useEdgeScroll());
}

}  // namespace kestrine::ui::model
