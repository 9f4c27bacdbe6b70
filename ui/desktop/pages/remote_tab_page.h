// The remote-desktop and camera-view windows' own part of their tab page: the window methods only
// these windows answer, the tab label with the connection icon, the tab menu, the close decisions
// and the loop that closes the window once its last tab went. A camera window differs in a few
// rules (its own add method, no remote actions in the tab menu, no relative-mouse hint). The session window page owns one and hands it
// the tabs; the rules sit in free functions so tests reach them without a window.
#pragma once

#include <QIcon>
#include <QJsonObject>
#include <QPointer>
#include <QPointingDevice>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "utils/text_helpers.h"
#include "common/widgets/popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"

class QLabel;

namespace kestrine::ui {
class SessionWindowPage;
namespace model {
class ConnectionType;
}
namespace utils {
class ObservableText;
class ObservableCount;
class UiClock;
}  // namespace utils
}  // namespace kestrine::ui

namespace kestrine::ui::desktop {

class RemotePage;

// ---- Label rules -----------------------------------------------------------------------------

inline constexpr int kFingerprintLineLength = 40;
// "N/A" for none; a longer one breaks into two lines, the break taking the 40th character's place.
QString tabFingerprintText(const QString& fingerprint);
// "assets/<secure><direct>.svg".
QString connectionImagePath(const model::ConnectionType& type);
// The connection text, a line break, "Fingerprint:", a line break and the fingerprint.
QString connectionTooltip(const Translator& tr, const model::ConnectionType& type, const QString& fingerprint);
// The tab menu opens only for a mouse with exactly the secondary button down, once the peer
// information arrived.
bool opensTabMenu(QPointingDevice::PointerType pointer, Qt::MouseButtons buttons, bool peerInfoSet);
// The picture of a connection image path (the four secure/insecure, direct/relayed kinds).
QIcon connectionImage(const QString& path);
// The desktop-monitor tab icon: filled for the selected tab.
QIcon monitorIcon(bool filled);

// ---- The tab menu ----------------------------------------------------------------------------

struct RemoteTabMenuEntry {
  enum class Kind { button, divider };
  Kind kind = Kind::button;
  QString name;   // stable, for finding the entry: "toolbar", "move", "restart", "lock", ...
  QString label;  // translated
  bool dismissOnClick = false;
  std::function<void()> onTap;
};

// What decides which entries show.
struct RemoteTabMenuFacts {
  bool toolbarHidden = false;
  int tabCount = 1;
  QMap<QString, bool> permissions;  // absent counts as granted
  QString platform;
  bool viewOnly = false;
  bool sasEnabled = false;
};

struct RemoteTabMenuActions {
  std::function<void()> switchToolbar, moveToNewWindow, restart, copyFingerprint, close;
  std::function<void()> lockScreen, ctrlAltDel;
};

// The two remote-action entries of the tab menu; both close the menu after their action.
struct RemoteMenuEntry {
  static RemoteTabMenuEntry insertLock(const Translator& tr, std::function<void()> lockScreen,
                                       std::function<void()> cancel);
  static RemoteTabMenuEntry insertCtrlAltDel(const Translator& tr, std::function<void()> ctrlAltDel,
                                             std::function<void()> cancel);
};

std::vector<RemoteTabMenuEntry> remoteTabMenuEntries(const Translator& tr, const RemoteTabMenuFacts& facts,
                                                     RemoteTabMenuActions actions, std::function<void()> cancel);
// A camera tab's menu: Hide/Show Toolbar, "Move tab to new window" (more than one tab), a divider,
// "Copy Fingerprint" and "Close"; the remote actions never show, whatever the peer allows.
std::vector<RemoteTabMenuEntry> cameraTabMenuEntries(const Translator& tr, const RemoteTabMenuFacts& facts,
                                                     RemoteTabMenuActions actions, std::function<void()> cancel);
// The text "move_tab_to_new_window" gets: "<window id>,<key>,<session id>,<window kind>".
QString moveTabText(int windowId, const QString& key, const QString& sessionId, bool camera);
// The entries as a popup card: buttons 20 high without padding, dividers 12 high, content padded
// 8 on the left and 5 on the right.
QWidget* renderTabMenu(const MenuStyle& style, const std::vector<RemoteTabMenuEntry>& entries);

// ---- Closing ---------------------------------------------------------------------------------

inline constexpr int kLoopCloseAttempts = 20;
inline constexpr std::chrono::milliseconds kLoopCloseInterval{100};
// Asks to close the window until it is hidden or has tabs again, at most 20 times, 100 ms apart;
// the number of close requests made.
QCoro::Task<int> loopCloseWindow(std::function<bool()> hasTabs, std::function<bool()> hidden,
                                 std::function<QCoro::Task<void>()> close, utils::UiClock& clock);

// ---- The tab label ---------------------------------------------------------------------------

// Icon and label; once the connection type is known also the connection image (with its tooltip)
// and the unread-chat badge, and a right click there opens the tab menu.
class RemoteTabLabel : public QWidget {
  Q_OBJECT
 public:
  struct Sources {
    QPointer<model::ConnectionType> connection;
    QPointer<utils::ObservableText> fingerprint;
    QPointer<utils::ObservableCount> unread;
    Translator translate;
    std::function<bool()> peerInfoSet;
    std::function<void(QPoint globalPos)> openMenu;
  };
  RemoteTabLabel(QWidget* icon, QWidget* label, Sources sources, QWidget* parent = nullptr);

  QLabel* connectionImage() const { return image_; }
  QLabel* unreadBadge() const { return badge_; }
  QString imagePath() const { return imagePath_; }
  bool connectionShown() const;
  // A pointer press on the row (what mousePressEvent forwards); true when it opened the menu.
  bool pointerDown(QPointingDevice::PointerType pointer, Qt::MouseButtons buttons, QPoint globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refresh();

  Sources sources_;
  QLabel* image_;
  QLabel* badge_;
  QString imagePath_;
};

// ---- The page's remote part ------------------------------------------------------------------

class RemoteTabPage {
 public:
  explicit RemoteTabPage(SessionWindowPage& page);
  // The page of a camera-view window.
  bool camera() const;
  // The method that adds a tab: "new_view_camera" in a camera window, else "new_remote_desktop".
  QString newMethod() const;

  // Fills the tab bar's label, menu and close hooks, and puts the relative-mouse hint before the
  // bar's tail.
  void configureBar(DesktopTabOptions& options);
  QWidget* relativeMouseHint() const { return hint_; }
  // The window methods of remote windows; nothing when the method is not one of them.
  QCoro::Task<std::optional<QVariant>> handle(QString method, QVariant argument);
  // "new_remote_desktop" ("new_view_camera"): checks the arguments, adds the tab, then places the window.
  void newRemoteDesktop(const QJsonObject& arguments);
  // Checks a remote tab's arguments before anything is built; throws MultiWindowError.
  static void checkArguments(const QJsonObject& arguments);
  // Before a tab is added: the peer's shared connection type, which its label reads.
  void tabAdded(const QString& key);
  // After it was added and selected: the hint follows its relative mouse mode; the tab count.
  void tabShown(const QString& key);
  void tabsRemoved(const QStringList& keys);
  void selected(const QString& key);
  void updateRemoteCount();
  // The tab-close procedure: the note dialog, then the tab goes unless the user cancelled.
  QCoro::Task<void> closeTab(QString key);
  // The window's close button: whether the window may close (its tabs are cleared then).
  QCoro::Task<std::optional<bool>> handleWindowCloseButton(bool ask = true);
  QWidget* tabMenu(const QString& key);
  std::vector<RemoteTabMenuEntry> menuEntries(const QString& key, std::function<void()> cancel);
  QCoro::Task<void> closeWhenEmpty();

 private:
  // Offers the end-of-session note for a tab; true when the user cancelled the close.
  QCoro::Task<bool> noteCancelled(QString key);
  QVariant cachedSessionData(const QJsonObject& query);
  Translator translator();

  SessionWindowPage& page_;
  QPointer<QWidget> hint_;
};

}  // namespace kestrine::ui::desktop
