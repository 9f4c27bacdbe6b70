// What the UI sends into a session and how it reads the answers back: the session-add arguments,
// the toggle and option keys, the clamps of read-back values, the codec menu, screenshot actions,
// display-size calls and the virtual-display menu rules. Pure functions; no core call here.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "generated_bridge/core_value.h"
#include "generated_bridge/session_id.h"

namespace kestrine::session {

// The arguments of session_add_sync after the session id, in their order.
struct SessionAddArgs {
  QString peerId;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  QString switchUuid;
  bool forceRelay = false;
  QString password;
  bool isSharedPassword = false;
  std::optional<QString> connToken;
  QString loginMethod;
};

enum class SessionKind { FileTransfer, ViewCamera, PortForward, Terminal, RemoteDesktop };
// The kind the UI keeps: the first set flag in the order file transfer, camera, port forward, terminal.
SessionKind sessionKindOf(const SessionAddArgs& args);

// Toggle options flipped with session_toggle_option.
inline constexpr std::array<const char*, 20> kToggleKeys{
    "show-quality-monitor", "disable-audio",        "enable-file-copy-paste", "disable-clipboard",
    "lock-after-session-end", "i444",                "show-remote-cursor",     "zoom-cursor",
    "follow-remote-cursor", "follow-remote-window", "allow_swap_key",         "swap-left-right-mouse",
    "view-only",            "show-my-cursor",       "privacy-mode",           "block-input",
    "unblock-input",        "collapse_toolbar",     "hide-toolbar",           "terminal-persistent"};
bool isToggleKey(const QString& key);

// Session options read with session_get_option and written with session_peer_option.
inline constexpr std::array<const char*, 9> kSessionOptionKeys{
    "remote-menubar-edge", "remote-menubar-frac", "remote-menubar-drag-x", "codec-preference", "custom-fps",
    "privacy-mode-impl-key", "touch-mode",         "os-password",           "auto-login"};
// Peer options of the file-transfer page.
inline constexpr std::array<const char*, 4> kFileTransferPeerOptionKeys{"local_dir", "remote_dir", "local_show_hidden",
                                                                         "remote_show_hidden"};

// The other toggle a flip implies, when the UI couples them: "show-my-cursor" switched on outside
// view-only flips "view-only"; "follow-remote-cursor" switched on while the remote cursor is hidden
// flips "show-remote-cursor".
std::optional<QString> coupledToggle(const QString& key, bool newState, bool viewOnly, bool showRemoteCursor);

// Clamps of values read back from the core.
inline constexpr int kDefaultCustomQuality = 50;
inline constexpr int kDefaultFps = 30;
inline constexpr int kDefaultScalePercent = 100;
inline constexpr int kMinScalePercent = 5;
inline constexpr int kMaxScalePercent = 1000;
int customImageQuality(const std::optional<bridge::TypedList>& answer, int maxQuality = 100);
int customImageQuality(const std::optional<QList<int32_t>>& answer, int maxQuality = 100);
int customFps(const std::optional<QString>& option);
int customScalePercent(const std::optional<QString>& answer);
// "remote-menubar-edge": anything but the four edges docks at the top.
QString toolbarEdge(const std::optional<QString>& option);
// "remote-menubar-frac": unparsable counts as 0.5, then clamped to [lo, hi].
double toolbarFraction(const std::optional<QString>& option, double lo, double hi);
QString privacyModeImplKey(const std::optional<QString>& option);
// A text option that counts as on only when it reads "Y" (null and anything else: off).
bool optionIsY(const std::optional<QString>& answer);
QString yesNo(bool on);

// The codec menu: "auto" (with the codec in use while auto is selected), "vp8" if allowed, "vp9",
// "av1", "h264" and "h265" if allowed. Empty when no alternative is allowed or the answer is not a
// JSON object (the latter is logged).
struct CodecMenu {
  QStringList entries;
  QString selected;  // "codec-preference"; null counts as ""
};
CodecMenu codecMenu(const QString& alternativeCodecs, const std::optional<QString>& preference);

// session_handle_screenshot actions.
QString screenshotSave(const QString& path);  // "0:" + path
QString screenshotCopy();                     // "1"
QString screenshotDiscard();                  // "2"

// session_set_size calls for the shown displays. currentDisplay -1 means all displays are shown.
struct DisplaySize {
  int display = 0;
  int width = 0;
  int height = 0;
};
struct SizeCall {
  uint64_t display = 0;
  uint64_t width = 0;
  uint64_t height = 0;
};
// `shown` lists the displays the window shows with the peer's sizes. Nothing (and a log line) when
// the shown area is empty.
QList<SizeCall> sizeCalls(int currentDisplay, const QList<DisplaySize>& shown, int areaWidth, int areaHeight);
// The display indexes that session_refresh / session_switch_display get: all when -1.
QList<int32_t> displaysOf(int currentDisplay, int displayCount);

// The view state a tab saves before it moves: session_set_ovrin_option key "canvas".
struct CanvasState {
  double xCursor = 0;
  double yCursor = 0;
  double xCanvas = 0;
  double yCanvas = 0;
  double scale = 1;
  int currentDisplay = 0;
};
QString canvasOption(const CanvasState& state);

// "set_multiple_windows_session": the remote login sessions of "windows_sessions"; the first one
// is preselected. Entries without a text "sid" are left out; nothing when it does not decode.
struct WindowsSession {
  QString sid;
  QString name;
};
QList<WindowsSession> decodeWindowsSessions(const QString& json);

// The display to switch to after the shown one was unplugged: the peer's current display, or 0
// when that is -1 or out of range.
int displayAfterUnplug(int peerCurrentDisplay, int displayCount);

// session_change_resolution for the current display, or nothing: never while all displays are
// shown, and not for a listed resolution equal to the current size.
struct ResolutionCall {
  int32_t display = 0;
  int32_t width = 0;
  int32_t height = 0;
};
std::optional<ResolutionCall> resolutionCall(int currentDisplay, int currentWidth, int currentHeight, int width,
                                             int height, bool listed);

// Virtual-display menu of a peer that only counts its virtual displays.
struct VirtualDisplayButtons {
  bool plus = false;
  bool minus = false;
  bool plugOutAll = false;
};
inline constexpr int kMaxVirtualDisplays = 4;
VirtualDisplayButtons virtualDisplayButtons(int count, bool privacyModeOn);

}  // namespace kestrine::session
