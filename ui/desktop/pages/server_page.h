// The connection-manager window: one tab per incoming connection with its card (who, since when,
// the permission board and the buttons), the "Waiting" title row of the empty window, and the
// click guard every control goes through.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "models/flows/flow_clock.h"
#include "models/server_model.h"
#include "utils/observable.h"

class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace kestrine::ui {
class PlatformFFI;
class ChatPage;
class StateGlobal;
class UiInstance;
namespace model {
class FFI;
}
}  // namespace kestrine::ui

namespace kestrine::ui::desktop {

inline constexpr int kCmPanelWidth = 300;
inline constexpr int kCmWideWidth = 700;
inline constexpr int kCmHeight = 490;
inline constexpr int kCmTitleRowHeight = 28;
inline constexpr int kCmAvatarSize = 70;
inline constexpr int kCmTileSize = 50;
inline constexpr int kCmMaxTabLabelWidth = 100;
inline constexpr std::chrono::milliseconds kCmTabTipDelay{1000};
inline constexpr QRgb kCmAccent = 0xFF0071FF;
inline constexpr QRgb kCmTileOff = 0xFF616161;
inline constexpr QRgb kCmElevateGreen = 0xFF388E3C;
// The longest inline avatar taken, in characters of its data URI.
inline constexpr qsizetype kMaxAvatarChars = 512 * 1024;

// The client panel and the side page beside it for a body W wide (the window's border eats up to
// 50 of the 300 or 700).
struct BorderAllowance {
  int allowance = 0;
  int clientPanel = kCmPanelWidth;
  std::optional<int> sidePage;  // none at 300 and below
};
BorderAllowance borderAllowance(int width);

// The avatar image of an inline data:image/png|jpeg|gif|webp;base64 text under the size cap; none
// for anything else (a web address is never fetched: it shows the initials).
std::optional<QImage> inlineAvatar(const QString& avatar);
// The initials avatar's letter: the name's first character, "?" for an empty name.
QString avatarInitial(const QString& name);
// "Connected 00:01:05", "Disconnected 00:01:05" or "Request access to your device...", translated.
QString statusLine(const Client& client, qint64 connectedSeconds, const std::function<QString(const QString&)>& tr);

struct PermissionTile {
  QString label;    // translation key
  QString picture;  // asset name
  QString name;     // sent to the core
  bool on = false;
  bool changeable = false;
  QColor color;
  QString tooltip;  // translated label, ": ", ON or OFF
};
// The tiles of a client's board, in order. `privacyImpls` is main_supported_privacy_mode_impls.
std::vector<PermissionTile> tilesFor(const Client& client, bool canChange, const QString& privacyImpls,
                                     const std::function<QString(const QString&)>& tr = {});
// Whether a client's card carries the permission board.
bool showsBoard(const Client& client);
// Whether a client's card header offers the side page (the chat, or a file transfer's log).
bool showsSidePageButton(const Client& client);

enum class CmAction {
  acceptAndElevate,
  accept,
  cancel,
  audioInput,
  stopVoiceCall,
  acceptVoiceCall,
  dismissVoiceCall,
  switchSides,
  elevate,
  disconnect,
  close,
};
struct PanelButton {
  CmAction action;
  QString text;  // translation key
  QColor color;
  bool outlined = false;
  QString icon{};  // the white picture left of the text; none when empty
};
struct CmButtonContext {
  bool canElevate = false;           // cm_can_elevate
  bool showElevation = false;        // of the model
  QString approveMode;               // of the model
  bool hideElevateInAccept = false;  // built-in "hide-elevate-button-in-accept-window" is "Y"
};
// The buttons of a client's panel, top to bottom (pending, authorized or ended).
std::vector<PanelButton> buttonsFor(const Client& client, const CmButtonContext& context);

// The window's close button: close at once, or ask first ("enable-confirm-closing-tabs" is on
// unless "N" and there are two tabs or more).
enum class CloseDecision { closeNow, ask };
CloseDecision closeDecision(int tabs, const QString& confirmOption);

// The guard of every control: with "allow-remote-cm-modification" "Y" the action runs at once,
// otherwise only when the click came more than 120 ms after the core's click time (a failed call
// drops it). True when it ran.
QCoro::Task<bool> checkClickTime(PlatformFFI& ffi, models::FlowClock& clock, int connId, std::function<void()> action);
bool allowRemoteCMModification(PlatformFFI& ffi);

// What the window's pages need of the window and the instance besides the model's window steps.
class CmPageHost : public CmWindow {
 public:
  virtual void setTitle(const QString& title) = 0;
  virtual void startDragging() = 0;
  // What the window's tab bar is drawn with: the instance and its window state.
  virtual UiInstance& instance() = 0;
  virtual StateGlobal& windowState() = 0;
  virtual QString windowNameWithId(const QString& peerId) = 0;
  // Ends the window: the instance's own close sequence (which runs DesktopServerPage::onWindowClose).
  void close() override = 0;
  // The close confirmation of a window with several tabs; true: close.
  virtual QCoro::Task<bool> confirmClose() = 0;
  // Asks the host process to end.
  virtual QCoro::Task<void> terminate() = 0;
};

class ConnectionManager;
class FileTransferLogPage;

// The root page: owns the window's close, which ends every incoming connection and the instance.
class DesktopServerPage : public QWidget {
  Q_OBJECT
 public:
  DesktopServerPage(model::FFI& global, CmPageHost& host, models::FlowClock& clock, QWidget* parent = nullptr);
  ~DesktopServerPage() override;

  ServerModel& model() { return model_; }
  ConnectionManager* body() const { return body_; }
  // Every way of closing the window ends here: all connections and the global bundle close side
  // by side, then the host is asked, once, to end the process.
  QCoro::Task<void> onWindowClose();
  bool terminated() const { return terminated_; }

 private:
  model::FFI& global_;
  ServerModel& model_;
  CmPageHost& host_;
  ConnectionManager* body_ = nullptr;
  bool closing_ = false;
  bool terminated_ = false;
};

class ConnectionCard;
class CmBarHost;
class DesktopTab;

class ConnectionManager : public QWidget {
  Q_OBJECT
 public:
  ConnectionManager(model::FFI& global, CmPageHost& host, models::FlowClock& clock, QWidget* parent = nullptr);
  ~ConnectionManager() override;

  // The tab controller's on-selected callback.
  void onTabSelected(const QString& key);
  // The window's close button: with two tabs or more it asks first (unless
  // "enable-confirm-closing-tabs" is "N"); true when the window closes.
  QCoro::Task<bool> handleWindowCloseButton();
  // The window's title bar: one tab per client.
  DesktopTab* tabBar() const { return tabBar_; }
  // The unread mark of a client's tab (shown while it has unread messages).
  QLabel* unreadBadge(const QString& key) const { return badges_.value(key); }
  QWidget* waiting() const { return waiting_; }
  // Beside the card while open: the chat, or the file log of a file-transfer client.
  QStackedWidget* sidePage() const { return side_; }
  ChatPage* chatPage() const { return chatPage_; }
  FileTransferLogPage* fileLogPage() const { return fileLog_; }
  // What shows while the side page is open: the side page, in its remote block unless remote
  // changes are allowed.
  QWidget* sideHolder() const { return sideHolder_; }
  ConnectionCard* card(int connId) const;
  // True while the card takes no local input: the local pointer moved less than 120 ms before
  // (the machine is driven from the remote side). Never with "allow-remote-cm-modification" "Y".
  utils::ObservableFlag& tabPageBlocked() { return tabPageBlocked_; }
  utils::ObservableFlag& sidePageBlocked() { return sidePageBlocked_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void syncTabs();

  model::FFI& global_;
  ServerModel& model_;
  CmPageHost& host_;
  models::FlowClock& clock_;
  QWidget* waiting_ = nullptr;
  QWidget* tabs_ = nullptr;
  std::unique_ptr<CmBarHost> barHost_;
  DesktopTab* tabBar_ = nullptr;
  QHash<QString, QPointer<QLabel>> badges_;
  QStackedWidget* pages_ = nullptr;
  QStackedWidget* side_ = nullptr;
  ChatPage* chatPage_ = nullptr;
  FileTransferLogPage* fileLog_ = nullptr;
  QWidget* sideHolder_ = nullptr;
  utils::ObservableFlag tabPageBlocked_;
  utils::ObservableFlag sidePageBlocked_;
  bool askingClose_ = false;
};

// A client's tab page. Rebuilt on every change of the model; the header's time comes from the model.
class ConnectionCard : public QWidget {
  Q_OBJECT
 public:
  ConnectionCard(model::FFI& global, ClientPtr client, CmPageHost& host, models::FlowClock& clock,
                 QWidget* parent = nullptr);
  const ClientPtr& client() const { return client_; }
  void rebuild();
  QLabel* statusLabel() const { return status_; }
  // Runs a button's action through the click guard; completes when the action ran or was dropped.
  QCoro::Task<void> press(CmAction action, QPoint globalPos = {});
  // Taps a permission tile through the click guard.
  QCoro::Task<void> tapTile(QString name);
  // The header's side-page button, through the click guard.
  QCoro::Task<void> toggleSidePage();

 private:
  QString tr(const QString& key) const;
  QCoro::Task<void> run(CmAction action, QPoint globalPos);
  QCoro::Task<void> audioInputMenu(QPoint globalPos);
  QCoro::Task<void> closeEnded();
  void refreshStatus();

  model::FFI& global_;
  ServerModel& model_;
  ClientPtr client_;
  CmPageHost& host_;
  models::FlowClock& clock_;
  QLabel* status_ = nullptr;
  QTimer* second_ = nullptr;
  QPointer<QWidget> content_;
};

}  // namespace kestrine::ui::desktop
