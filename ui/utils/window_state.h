// Window kinds, the saved frame of a window and the rules that save and restore it. Save and
// restore run over two small interfaces (the window and the option store) so they can be driven
// without a real window.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kestrine::ui {

enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };

// 0..5 as the launch arguments number them; anything else is Unknown.
WindowType windowTypeFromIndex(int index);
int windowTypeIndex(WindowType type);
QString windowTypeName(WindowType type);  // "Main", "RemoteDesktop", ...
bool isSessionWindow(WindowType type);
// Remote-desktop and camera windows also keep a position per peer.
bool keepsPeerPosition(WindowType type);

// "wm_" + "incoming_" / "outgoing_" / "" + the kind's name.
QString windowFrameKey(WindowType type, bool incomingOnly, bool outgoingOnly);

inline constexpr double kNewWindowOffset = 30.0;
inline constexpr double kWindowBorderWidth = 1.0;
inline constexpr double kResizeEdgeSize = 5.0;
inline constexpr double kTabBarHeight = 28.0;
// The size a restore falls back to for a missing or unreasonable saved size.
inline constexpr double kDefaultWindowWidth = 1280, kDefaultWindowHeight = 720;

struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct LastWindowPosition {
  std::optional<double> width, height, offsetWidth, offsetHeight;
  std::optional<bool> isMaximized, isFullscreen;

  bool operator==(const LastWindowPosition&) const = default;

  // The six keys, absent values as null, every number with a fraction part (800.0).
  QString toJsonText() const;
  // Any JSON number is accepted for the four numbers, so positions written as plain integers by an
  // older build still load. Anything else that is not a number, boolean or null makes the text
  // unreadable; `error` then says why.
  static std::optional<LastWindowPosition> loadFromString(const QString& text, QString* error = nullptr);
};

// A number as JSON with a fraction part or exponent; shortest form that reads back to the same value.
QString jsonReal(double value);

// "screen_rect" of the window arguments ({"l","t","r","b"}), or none.
std::optional<Rect> parseParamScreenRect(const QJsonObject& windowArgs);
// A 600 x 400 frame 30 pixels inside the screen's top-left corner.
Rect fullscreenTargetFrame(const Rect& screen);
// Whether a full-screen window at `current` already covers the target.
bool coversTargetFrame(const Rect& current, const Rect& target);

// What a restore should do with the window.
struct RestorePlan {
  double width = 0, height = 0;
  std::optional<QPointF> offset;  // none: centre the window
  bool maximized = false, fullscreen = false;
};

struct RestoreRequest {
  WindowType type = WindowType::Main;
  std::optional<int> windowId;
  QString peerId;
  std::optional<int> display;
  bool incomingOnly = false, outgoingOnly = false;
};

// Where positions are kept: UI-local options, peer options and the switch that turns restoring off.
class PositionStore {
 public:
  virtual ~PositionStore() = default;
  virtual QString restoreSwitch() = 0;  // DISABLE_KESTRINE_RESTORE_WINDOW_POSITION
  virtual QString local(const QString& key) = 0;
  virtual QCoro::Task<void> setLocal(QString key, QString text) = 0;
  virtual QString peer(const QString& peerId, const QString& key) = 0;
  virtual void setPeer(const QString& peerId, const QString& key, const QString& text) = 0;
};

// One window as the plug-ins see it, in logical pixels.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual std::optional<Rect> frame() = 0;  // none when it cannot be read (a hidden window)
  virtual bool isMaximized() = 0;
  virtual void center() = 0;
  virtual void setFrame(const Rect& frame) = 0;
  virtual void setPosition(const QPointF& topLeft) = 0;
  virtual void setSize(const QSizeF& size) = 0;
  virtual void maximize() = 0;
  virtual void setFullscreen(bool on) = 0;
  // Visible frames of the local screens.
  virtual std::vector<Rect> screens() = 0;
  // The peers shown in the window ("get_remote_list").
  virtual QStringList remotePeers() = 0;
};

// Reads the stored text for the request and decides the frame. The first value is the result the
// restore returns (true for the main window and when nothing was saved); the plan is empty when
// nothing is to be done.
std::pair<bool, std::optional<RestorePlan>> planRestore(const RestoreRequest& request, PositionStore& store,
                                                        const std::vector<Rect>& screens);

// Places the window by the plan. Full screen and maximise follow after `settle` (300 ms).
void applyRestore(const RestorePlan& plan, bool sessionWindow, bool incomingOnly, bool outgoingOnly,
                  WindowOps& window, std::chrono::milliseconds settle = std::chrono::milliseconds(300));

// plan + apply.
bool restoreWindowPosition(const RestoreRequest& request, PositionStore& store, WindowOps& window,
                           std::chrono::milliseconds settle = std::chrono::milliseconds(300));

// The per-peer position of a maximised or full-screen window: the peer's own numbers where it has
// them, the current ones in the gaps, the flags of the current position.
LastWindowPosition mergePeerPosition(const std::optional<LastWindowPosition>& stored,
                                     const LastWindowPosition& current);

// Saving: records frames and writes them debounced (1 s), or at once with flush. One per UI instance.
class PositionSaver : public QObject {
 public:
  struct Window {
    WindowType type = WindowType::Main;
    std::optional<int> windowId;
    bool fullscreen = false;
    bool incomingOnly = false, outgoingOnly = false;
    WindowOps* ops = nullptr;  // must outlive a pending write; flush on close
  };

  explicit PositionSaver(PositionStore& store, std::chrono::milliseconds debounce = std::chrono::seconds(1),
                         QObject* parent = nullptr);

  QCoro::Task<void> save(Window window, bool flush);
  const std::optional<LastWindowPosition>& lastPosition() const { return last_; }
  bool pending() const { return timer_.isActive(); }

 private:
  QCoro::Task<void> write();

  PositionStore& store_;
  QTimer timer_;
  std::optional<LastWindowPosition> last_;
  Window target_;
};

}  // namespace kestrine::ui
