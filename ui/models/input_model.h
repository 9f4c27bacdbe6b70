// Local input of a session turned into the peer's input: the keyboard path from a key event to the
// core call, the modifier flags, and the held modifiers released when the session loses the pointer.
// Works on plain key events; the Qt adapter makes them from the window's events.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QSet>

#include "generated_bridge/session_id.h"
#include "models/input_modifier_utils.h"
#include "models/keyboard_state.h"
#include "models/input_mouse_actions.h"
#include "models/input_pointer.h"
#include "models/input_trackpad.h"
#include "models/model/canvas_math.h"
#include "models/input_relative_mouse.h"
#include "models/input_timers.h"
#include "models/session/input_messages.h"
#include "utils/observable.h"

namespace kestrine::bridge {
class KestrineImpl;
}

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::input {

class LocalOvrinShortcutDispatcher;

enum class KeyKind { down, repeat, up };

struct KeyEvent {
  KeyKind kind = KeyKind::down;
  uint32_t usbHid = 0;      // page in the high 16 bits
  uint64_t logicalKey = 0;  // plane encoding of input_modifier_utils.h
  QString character{};      // empty when the key gives none
  QString label{};          // the key's name as shown, for keys the legacy tables do not name
  int64_t timestamp = 0;    // ms
};

enum class RawPlatform { macOS, windows, linuxOS, android, other };

struct RawKeyData {
  RawPlatform platform = RawPlatform::other;
  int32_t keyCode = 0;  // the platform key code (virtual key on Windows, keysym on Linux)
  int32_t scanCode = 0;
  bool alt = false, ctrl = false, shift = false, meta = false;  // held, as the event reports
};

struct RawKeyEvent {
  bool down = true;
  bool repeat = false;
  RawKeyData data;
  QString character;
  uint32_t usbHid = 0;
  uint64_t logicalKey = 0;
  QString label;
  int64_t timestamp = 0;
};

// Remembered events of the held modifier keys, one slot per key.
template <typename Event>
class HeldModifiers {
 public:
  std::optional<Event>& slot(ModifierSlot s) { return slots_[static_cast<size_t>(s)]; }
  const std::optional<Event>& slot(ModifierSlot s) const { return slots_[static_cast<size_t>(s)]; }
  bool empty() const {
    for (const auto& s : slots_)
      if (s) return false;
    return true;
  }
  // Hands a copy of every filled slot, in slot order, to `handler`; the handler's key-up empties it.
  void release(const std::function<void(const Event&)>& handler) const {
    const auto copy = slots_;
    for (const auto& s : copy)
      if (s) handler(*s);
  }

 private:
  std::array<std::optional<Event>, kModifierSlotCount> slots_{};
};

// Key-ups prepared at key-down time.
using ToReleaseKeys = HeldModifiers<KeyEvent>;
// The raw key-downs themselves.
using ToReleaseRawKeys = HeldModifiers<RawKeyEvent>;

}  // namespace kestrine::ui::input

namespace kestrine::ui::model {

using input::IKeyboardState;
using input::PointerEvent;
using input::RawMouseEvent;
using input::KeyEvent;
using input::RawKeyEvent;

class InputModel : public QObject {
  Q_OBJECT

 public:
  explicit InputModel(QPointer<FFI> parent);
  ~InputModel() override;

  const QPointer<FFI> parent;
  const bridge::SessionId sessionId;
  QString keyboardMode;  // "map", "translate" or "legacy"; read only by the raw path
  session::Modifiers modifiers;
  input::ToReleaseKeys toReleaseKeys;
  input::ToReleaseRawKeys toReleaseRawKeys;
  bool pointerInImage = false;
  utils::ObservableFlag relativeMouseMode;
  // Whether the UI sends the keys itself ("Input source 1"); the window's input-source choice sets it.
  std::function<bool()> isInputSourceOvrin;

  void setKeyboardState(IKeyboardState* state) { keyboardState_ = state ? state : &IKeyboardState::system(); }

  bool handleKeyEvent(const KeyEvent& e);
  // Local shortcuts of the key path (made on first use); see input_shortcut_dispatch.h.
  input::LocalOvrinShortcutDispatcher& localOvrinShortcuts();
  // The physical keys held in the window.
  const QSet<uint32_t>& pressedKeys() const;
  std::optional<QString> matchOvrinShortcut(uint32_t usbHid, bool alt, bool meta, bool ctrl, bool shift);
  QCoro::Task<void> releaseOvrinShortcutModifiers();
  bool needsShortcutMenuGuard(const QSet<uint32_t>& pressed, bool swap) const;
  QCoro::Task<void> sendShortcutMenuControl(bool down, QSet<uint32_t> pressed, bool swap);
  bool handleRawKeyEvent(const RawKeyEvent& e);
  QCoro::Task<void> updateKeyboardMode();
  void enterOrLeave(bool enter);
  void resetModifiers();
  void exitRelativeMouseModeWithKeyRelease();
  void inputKey(const QString& name, bool down = false, bool press = true);
  void newKeyboardMode(const QString& character, int32_t usbHid, bool down);
  int32_t buildLockModes();

  bool isViewOnly() const;
  bool keyboardPerm() const;
  QString peerVersion() const;

  // Pointer state over the image.
  int lastButtons = 0;     // buttons of the last pointer event
  int pressedButtons = 0;  // buttons whose "down" the peer got and whose "up" it did not
  QPointF lastMousePos;    // window-local; the point refreshMousePos re-sends
  // Whether lastMousePos is where a pointer was: until one is seen there is nothing to re-send,
  // and a made-up corner would move the peer's cursor and scroll the picture to it.
  bool lastMousePosSeen = false;
  bool movedSinceEnter = false;
  bool isPhysicalMouse = false;
  bool stopFling = true;
  // The other session windows of this instance, fetched at the first drag move after a press, so a
  // drag that leaves this window lands on the display shown under the pointer.
  bool pendingCoordsRefresh = false;
  std::vector<RemoteWindowCoords> otherWindowCoords;
  std::optional<QRectF> windowFrame;  // logical pixels

  // Trackpad gestures and the fling after them (input_trackpad.cpp).
  int trackpadSpeed = 100;  // percent
  double trackpadSpeedFactor = 1.0;
  double lastTrackpadScale = 1.0;
  QPointF trackpadLastDelta;
  QPointF trackpadRemainder;  // Linux peers: what did not make a whole unit yet
  bool flingActive = false;
  void onPointerPanZoomStart(const input::PanZoomEvent& e);
  void onPointerPanZoomUpdate(const input::PanZoomEvent& e);
  void onPointerPanZoomEnd(const input::PanZoomEvent& e);
  // Stops a running fling at once; never waits.
  void waitLastFlingDone();
  bool flingTimerPending() const { return flingTimer_ != 0; }
  // One touch pan event for an Android peer: a window-local point for start and end, a delta for update.
  void handlePointerEvent(const QString& type, QPointF point);

  // Button taps, bare moves and the mobile keys (input_mouse_actions.cpp).
  QCoro::Task<void> sendMouse(QString type, input::MouseButtons button);
  QCoro::Task<void> tap(input::MouseButtons button);
  QCoro::Task<void> onMobileHome();
  QCoro::Task<void> onMobileApps();
  void onMobileBack();
  QCoro::Task<void> onMobilePower();
  QCoro::Task<void> onMobileVolumeUp();
  QCoro::Task<void> onMobileVolumeDown();
  QCoro::Task<void> tapHidKey(int32_t usbHid);

  // Pointer events over the image, window-local points.
  void onPointDownImage(const PointerEvent& e);
  void onPointUpImage(const PointerEvent& e);
  void onPointMoveImage(const PointerEvent& e);
  void onPointHoverImage(const PointerEvent& e);
  // A wheel's scroll delta over the image (positive: towards the content's end).
  void onPointerSignalImage(QPointF scrollDelta);
  // Sends the message of a raw event at a window-local point; returns it, or none when dropped.
  std::optional<QString> handleMouse(const RawMouseEvent& raw, QPointF local, bool edgeScroll = false,
                                     bool moveCanvas = true, bool onExit = false);
  // The last move when the pointer leaves the image: onto the display's nearest edge.
  std::optional<QString> tryMoveEdgeOnExit(QPointF local);
  // Re-sends a move to the last point seen.
  std::optional<QString> refreshMousePos();
  // Window-local point to the remote screen, moving the canvas and the local cursor for moves.
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, bool isMove, const QString& type, QPointF local,
                                                int buttons = input::kButtonLeft, bool edgeScroll = false,
                                                bool moveCanvas = true, bool onExit = false);
  bool useEdgeScroll() const;
  QString peerPlatform() const;

  // Reloads the trackpad speed from the core.
  QCoro::Task<void> updateTrackpadSpeed();
  // A move to a remote point, without a button or type.
  QCoro::Task<void> moveMouse(double x, double y);
  void disposeRelativeMouseMode();
  void disposeSideButtonTracking();
  // Relative mouse mode's switches: false when the mode refused to change.
  bool setRelativeMouseMode(bool on) { return relativeMouse().setRelativeMouseMode(on); }
  void toggleRelativeMouseMode() { relativeMouse().toggleRelativeMouseMode(); }
  bool isRelativeMouseModeSupported() { return relativeMouse().isSupported(); }

  // Relative mouse mode, sharing `relativeMouseMode`; made on first use.
  input::RelativeMouseModel& relativeMouse();
  // The timers of the pointer models (the event loop's by default); set before first use.
  void setInputTimers(input::InputTimers* timers) { timers_ = timers; }
  input::InputTimers& inputTimers();
  // The image's top-left in window-local points; the view keeps it.
  QPointF imageOrigin;
  // The window's native pointer capture, when its host has one.
  input::NativeRelativeMouse* nativeRelativeMouse = nullptr;
  // Where the image's window lies on screen; set by the view.
  std::function<std::optional<input::LockGeometry>()> lockGeometry;
  // The page's reaction when relative mouse mode goes off.
  std::function<void()> onRelativeMouseModeDisabled;
  // The message with the held modifier flags appended.
  QString modify(const QString& message) const { return session::withModifiers(message, modifiers); }

 private:
  QPointer<QObject>* hoveredSlot() const;  // in the window's registry; none without a window
  bool isCameraView() const;
  bool pointerGated() const;
  bool isPeer(const char* platform) const;
  // The bound core of the bundle, or null once the bundle is gone.
  bridge::KestrineImpl* core() const;
  void scheduleFling(double x, double y);
  QCoro::Task<void> flingStep(quint64 id, double x, double y);
  void sendTrackpad(QPoint step);
  void cancelFlingTimer() { flingTimer_ = 0; }
  QCoro::Task<void> sendMouseUnchecked(QString type, input::MouseButtons button);
  void refreshOtherWindowCoords();
  bool checkPeerControlProtected(double x, double y);
  std::optional<QString> processEventToPeer(RawMouseEvent raw, QPointF local, bool onExit, bool moveCanvas,
                                            bool edgeScroll);
  void handleRaw(const PointerEvent& e, const QString& rawType, bool edgeScroll);
  bool inputSourceOvrin() const { return !isInputSourceOvrin || isInputSourceOvrin(); }
  void handleKeyDownEventModifiers(const KeyEvent& e);
  void handleKeyUpEventModifiers(const KeyEvent& e);
  void mapKeyboardModeRaw(const RawKeyEvent& e);
  void legacyKeyboardModeRaw(const RawKeyEvent& e);
  void sendRawKey(const RawKeyEvent& e, bool down, bool press);
  void trackPressedKey(uint32_t usbHid, bool down);
  bool tryDispatchOvrinShortcut(const KeyEvent& e);
  bool tryDispatchRawOvrinShortcut(const RawKeyEvent& e, bool releaseModifiers = true);
  void trackOvrinShortcutKey(const RawKeyEvent& e, bool down, bool up);
  void restoreOvrinShortcutModifiers(const KeyEvent& e);
  void restoreRawOvrinShortcutModifiers(const RawKeyEvent& e, bool mapMode = true);
  void syncOvrinShortcutModifiersAfterViewOnly(uint32_t usbHid);

  bool handleRelative(const PointerEvent& e, const QString& rawType);

  IKeyboardState* keyboardState_;
  std::unique_ptr<input::LocalOvrinShortcutDispatcher> localOvrinShortcuts_;
  quint64 flingTimer_ = 0;       // the pending fling step's number; 0: none
  quint64 flingGeneration_ = 0;  // numbers handed out, so a cancelled step knows it is stale
  input::InputTimers* timers_ = nullptr;
  std::unique_ptr<input::InputTimers> ownTimers_;
  std::unique_ptr<input::RelativeMouseModel> relativeMouse_;
};

}  // namespace kestrine::ui::model
