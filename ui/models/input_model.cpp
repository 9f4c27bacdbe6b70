#include "models/input_model.h"

#include "generated_bridge/kestrine_impl.h"
#include "models/input_key_tables.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "models/native_model.h"

namespace kestrine::ui::model {

using namespace input;

namespace {

QPointer<InputModel>& hovered() {
  static QPointer<InputModel> model;
  return model;
}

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

InputModel* InputModel::hoveredInputModel() { return hovered().data(); }

bool InputModel::isViewOnly() const { return parent && parent->ffiModel().viewOnly; }
bool InputModel::keyboardPerm() const { return parent && parent->ffiModel().keyboard(); }
QString InputModel::peerVersion() const { return parent ? parent->ffiModel().pi().version : QString(); }
// Without its bundle a model sends nothing, so a missing bundle counts as a camera view.
bool InputModel::isCameraView() const { return !parent || parent->connType == ConnType::viewCamera; }

bool InputModel::handleKeyEvent(const KeyEvent& e) {
  // Local shortcuts, and what view-only mode does with a key, come with the shortcut dispatcher.
  if (!parent || isViewOnly()) return true;
  if (isCameraView()) return true;
  if (!inputSourceOvrin()) return true;
  if (e.kind == KeyKind::up) {
    handleKeyUpEventModifiers(e);
  } else if (e.kind == KeyKind::down) {
    handleKeyDownEventModifiers(e);
  }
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
  if (!parent || isViewOnly()) return true;
  if (isCameraView() || !inputSourceOvrin()) return true;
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
    mapKeyboardModeRaw(e);
  } else {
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
  const std::optional<QString> mode = co_await core->sessionGetKeyboardMode(sessionId);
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
  if (enter) {
    hovered() = this;
  } else if (hovered() == this) {
    hovered() = nullptr;
  }
  if (!enter) resetModifiers();
  auto* core = coreOf(parent);
  if (core == nullptr) return;
  if (!inputSourceOvrin()) core->sessionEnterOrLeave(sessionId, enter);
  if (enter) {
    auto sent = core->setCurSessionId(sessionId);
    (void)sent;
  }
}

void InputModel::resetModifiers() { modifiers = {}; }

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode.value()) return;
  if (auto* core = coreOf(parent)) {
    for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      auto sent = core->sessionInputKey(sessionId, QString::fromLatin1(name), false, false, false, false, false, false);
      (void)sent;
    }
  }
  resetModifiers();
  relativeMouseMode.set(false);
}

QCoro::Task<void> InputModel::updateTrackpadSpeed() {
  standinCall("InputModel.updateTrackpadSpeed");
  co_return;
}
QCoro::Task<void> InputModel::moveMouse(double x, double y) {
  standinCall("InputModel.moveMouse", QStringLiteral("%1,%2").arg(x).arg(y));
  co_return;
}
void InputModel::refreshMousePos() { standinCall("InputModel.refreshMousePos"); }
void InputModel::disposeRelativeMouseMode() { standinCall("InputModel.disposeRelativeMouseMode"); }
void InputModel::disposeSideButtonTracking() { standinCall("InputModel.disposeSideButtonTracking"); }

}  // namespace kestrine::ui::model
