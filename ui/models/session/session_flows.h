// The orders of calls the session pages make: start and moved tabs, toggles with read-back, the
// codec choice, screenshots and the keyboard mode.
#pragma once

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "generated_bridge/kestrine_impl.h"
#include "input_messages.h"
#include "session_clock.h"
#include "session_values.h"

namespace kestrine::session {

using bridge::CoreStream;
using bridge::EventToUI;
using bridge::KestrineImpl;
using bridge::SessionId;

// A fresh page: session_add_sync (its answer is not read), then session_start.
CoreStream<EventToUI> startNewSession(KestrineImpl& core, const SessionId& sid, const SessionAddArgs& args);

// A tab moved from another window. With a display: session_add_existed_sync with the displays it
// showed and, on the empty answer, session_start_with_displays; nullopt (and a log line) when the
// core refuses or the display list is missing. Without a display: session_start.
std::optional<CoreStream<EventToUI>> startMovedTab(KestrineImpl& core, const SessionId& sid, const QString& peerId,
                                                   std::optional<int> display,
                                                   const std::optional<QList<int32_t>>& displays, bool isViewCamera);
// On the moved tab's first stream item: the cached peer data of the window it came from, a refresh
// of the shown displays, then the start-up events of the current display.
QCoro::Task<> restoreMovedTab(KestrineImpl& core, SessionId sid, int currentDisplay, int displayCount,
                              std::function<QCoro::Task<>()> applyCachedSessionData);

// Flips a toggle and reads the core's state back; the coupled toggle follows when the UI couples it,
// and a flip of "i444" makes the core apply the codec preference again.
QCoro::Task<bool> flipToggle(KestrineImpl& core, SessionId sid, QString key, bool viewOnly, bool showRemoteCursor);

// Stores the codec preference, then makes the core apply it (not awaited).
QCoro::Task<> chooseCodec(KestrineImpl& core, SessionId sid, QString codec);

// The toolbar's OS-password entry: types the stored "os-password" when there is one; false when
// the dialog has to ask for it.
QCoro::Task<bool> typeStoredOsPassword(KestrineImpl& core, SessionId sid);
// The OS-password dialog's OK: stores the password as typed and the auto-login choice ("Y" or the
// empty text), and types the password when the dialog was opened to log in. A password of blanks
// only is none; none typed over a `stored` one keeps that one (it is typed to log in).
void saveOsPassword(KestrineImpl& core, const SessionId& sid, const QString& typed, const QString& stored,
                    bool autoLogin, bool logIn);

// The pointer entered or left the remote image: told to the core only while it captures the
// keyboard itself (an input source other than "Input source 2"); entering makes the session current.
void pointerEnterOrLeave(KestrineImpl& core, const SessionId& sid, const QString& inputSource, bool enter);

// A relative mouse move, awaited: false (and a log line) when the core refused it.
QCoro::Task<bool> sendRelativeMouse(KestrineImpl& core, SessionId sid, int dx, int dy, Modifiers modifiers);

// The mobile buttons: a press now and its release 100 ms later, as key events "ovrin_key".
enum class MobileButton : int32_t { Power = 102, VolumeUp = 128, VolumeDown = 129 };
QCoro::Task<> pressMobileButton(KestrineImpl& core, SessionId sid, MobileButton button, int32_t lockModes,
                                SessionClock& clock);

// The trackpad-speed dialog sends only a changed speed; true when it was sent.
bool setTrackpadSpeed(KestrineImpl& core, const SessionId& sid, int32_t current, int32_t chosen);

// The end-of-connection note is asked for only with a "conn" audit endpoint and no note yet.
bool asksForNoteAtEnd(KestrineImpl& core, const SessionId& sid);

// Makes sure the session has a keyboard mode and returns the one it ends with.
QCoro::Task<QString> ensureKeyboardMode(KestrineImpl& core, SessionId sid, bool inputSource2, bool waylandPeer);

// A mode the user picked in the keyboard menu or by its shortcut: stored only when it may be, then
// the mode is read back.
QCoro::Task<QString> pickKeyboardMode(KestrineImpl& core, SessionId sid, QString mode, bool inputSource2,
                                      bool waylandPeer);

}  // namespace kestrine::session
