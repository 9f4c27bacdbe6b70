// The terminal window's rules: tab keys and labels, the padding that keeps whole rows, the window's
// keyboard shortcuts, which persistent terminals a restore reopens, whether closing a tab ends its
// remote terminal, and the clipboard notice that lets the user decide on a program's clipboard write.
// They sit in free functions and small classes so tests reach them without a window.
#pragma once

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QPointer>
#include <QVariant>

#include <map>
#include <memory>

#include "common/terminal_emulator/terminal_view.h"

class QIcon;
class QKeyEvent;
class QLabel;
class QPushButton;
class QWidget;

namespace kestrine::ui {
class PlatformFFI;
class OptionHelpers;
namespace utils {
class UiClock;
}
}  // namespace kestrine::ui

namespace kestrine::ui::desktop {

// ---- Tabs --------------------------------------------------------------------------------------

struct TerminalTabKey {
  QString peerId;
  int terminalId = 0;
  bool operator==(const TerminalTabKey&) const = default;
};

// "<peer id>_<terminal id>".
QString terminalTabKey(const QString& peerId, int terminalId);
// Splits at the last "_"; an invalid key is logged and yields nothing.
std::optional<TerminalTabKey> parseTerminalTabKey(const QString& key);
// The peer's alias, or its id when the alias is empty, " #" and the terminal id.
QString terminalTabLabel(const QString& alias, const QString& peerId, int terminalId);

// The padding that makes whole rows of the cell height fill the height, the spare pixels split
// above and below; the default padding when either is unknown or unusable.
terminal::TerminalPadding calculateTerminalPadding(double availableHeight, std::optional<double> cellHeight);

// The text style of every terminal page.
terminal::TerminalTextStyle terminalTextStyle();

// The terminal tab icon: filled for the selected tab, outlined otherwise.
QIcon terminalIcon(bool filled);

// ---- Shortcuts ---------------------------------------------------------------------------------

// What a key-down does in the terminal window. `command` is the platform's Command key (Meta here).
struct TerminalShortcutResult {
  bool handled = false;
  bool newTab = false;
  bool closeSelected = false;
  std::optional<int> select;  // the tab index to select
};
TerminalShortcutResult terminalShortcut(int key, bool command, bool alt, bool shift, int tabCount, int selected);

// ---- Restore -----------------------------------------------------------------------------------

inline constexpr int kTerminalRestoreIntervalMs = 300;
inline constexpr int kMaxRestoredTerminals = 16;
inline constexpr int kMaxRestoredTerminalId = 9999;

// The ids of "persistent_sessions" to reopen, ascending, without the open ones; at most 16 ids of
// 1 to 9999 are taken, whoever sent them, and `dropped` gets the rest.
QList<int> terminalsToRestore(const QJsonArray& ids, const QSet<int>& open, QList<int>* dropped = nullptr);

// Whether closing a tab ends its remote terminal: with "terminal-persistent" on, closing the
// peer's last tab, all tabs or the window keeps the remote terminals for a later restore.
bool closesRemoteTerminal(bool persistent, int peerTabCount, bool persistAll);

// ---- Clipboard writes --------------------------------------------------------------------------

inline constexpr char kTerminalClipboardOption[] = "allow-terminal-clipboard-write";

// The terminal a clipboard write came from.
struct TerminalClipboardSource {
  QString peerId;
  QString tabKey;
  int terminalId = 0;
  bool operator==(const TerminalClipboardSource&) const = default;
};

struct TerminalClipboardNoticeRequest {
  TerminalClipboardSource source;
  QString text;
  bool asksConsent = false;
};

// The window may ask when it can configure the option, or writes are allowed anyway.
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option);

// One pending write per window, and whether its notice is showing or acting.
class TerminalClipboardNoticeCoordinator : public QObject {
  Q_OBJECT

 public:
  using CanWrite = std::function<bool(const TerminalClipboardSource&)>;

  const std::optional<TerminalClipboardNoticeRequest>& current() const { return current_; }
  bool showing() const { return showing_; }
  bool actionInProgress() const { return actionInProgress_; }
  // Whether the notice's buttons may be used.
  bool buttonsEnabled() const { return showing_ && !actionInProgress_ && current_.has_value(); }

  // The request to show when no notice was showing; nothing otherwise (a showing notice then acts
  // on the newest request).
  std::optional<TerminalClipboardNoticeRequest> recordBlocked(const CanWrite& canWrite, const QString& option,
                                                              const TerminalClipboardSource& source,
                                                              const QString& text);
  std::optional<TerminalClipboardNoticeRequest> currentForSource(const TerminalClipboardSource& source) const;
  std::optional<TerminalClipboardNoticeRequest> claimCurrentAction();
  void releaseAction();
  bool beginClose();
  void clear();

 signals:
  void changed();

 private:
  std::optional<TerminalClipboardNoticeRequest> current_;
  bool showing_ = false;
  bool actionInProgress_ = false;
};

// Writes the text when the test still holds; the after-write action (storing the consent) runs only
// once the text is on the clipboard. True when written.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<bool(const QString&)> writer,
                                                 std::function<QCoro::Task<void>()> afterWrite = {});

// ---- The window's tab page ---------------------------------------------------------------------

class DesktopTabController;
class TerminalConnectionManager;
class TerminalPage;
struct TerminalPageEnv;
class TerminalClipboardNotice;
class MenuEntryBase;

inline constexpr int kTerminalBatchCloseLimitMs = 4000;

class TerminalTabPage : public QObject {
  Q_OBJECT

 public:
  struct Services {
    DesktopTabController* tabs = nullptr;               // required
    TerminalConnectionManager* connections = nullptr;   // required
    utils::UiClock* clock = nullptr;                    // required
    PlatformFFI* platform = nullptr;                    // required: local and peer options
    OptionHelpers* options = nullptr;                   // fixed options; none: nothing is fixed
    int windowId = 0;
    QWidget* noticeHost = nullptr;                      // where the clipboard notice shows
    std::function<void()> windowOnTop;
    std::function<void()> closeWindow;
    // The tab's audit dialog; true when the user cancelled.
    std::function<QCoro::Task<bool>(QString key)> auditCancelled;
    // "Disconnect all devices?"-style confirmation for closing several tabs; true goes on.
    std::function<QCoro::Task<bool>()> confirmCloseTabs;
    std::function<void(const QString& label)> selected;  // the window title
    std::function<bool(const QString&)> clipboardWriter; // the system clipboard when empty
    std::function<void(TerminalPageEnv&)> pageEnv;       // a page's extra environment (tests)
  };

  explicit TerminalTabPage(Services services, QObject* parent = nullptr);
  ~TerminalTabPage() override;

  // The window's first tab from its arguments ("terminalId" taken as given).
  bool addFromArguments(const QJsonObject& arguments);
  // The tabs, with their pages, sessions and pending clipboard notice, going on in a rebuilt window:
  // its tab controller, its notice host and its own close steps.
  void moveTo(DesktopTabController* tabs, QWidget* noticeHost, std::function<void()> closeWindow,
              std::function<QCoro::Task<bool>()> confirmCloseTabs);
  // A tab's right-click menu: "New tab", a divider and the "Keep terminal sessions on disconnect"
  // switch; none for a key that does not parse.
  QList<std::shared_ptr<MenuEntryBase>> tabMenuEntries(const QString& key);
  // A window method; nothing for methods this window does not answer.
  QCoro::Task<std::optional<QVariant>> handle(QString method, QVariant argument, int fromWindowId);
  // A key-down of the window; true when taken (it goes no further).
  bool handleKey(int key, Qt::KeyboardModifiers modifiers);

  void addNewTerminalForCurrentPeer();
  void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
  QCoro::Task<void> closeTab(QString key);
  QCoro::Task<void> closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount = std::nullopt,
                                                 bool persistAll = false);
  QCoro::Task<void> closeAllTabs();
  QCoro::Task<void> closeWindowFromConnection();
  QCoro::Task<bool> handleWindowCloseButton(bool ask = true);
  QCoro::Task<void> restoreSessions(QString json);
  // The controller took the tab out.
  void tabRemoved(const QString& key);

  TerminalPage* page(const QString& key) const;
  QStringList keys() const;
  int nextTerminalId() const { return nextTerminalId_; }
  bool closingAll() const { return closingAll_; }
  TerminalClipboardNoticeCoordinator& noticeCoordinator() { return coordinator_; }
  TerminalClipboardNotice* notice() const { return notice_; }
  // "Keep terminal sessions on disconnect" of the peer's session; nothing without a session.
  std::optional<bool> persistent(const QString& peerId) const;
  QCoro::Task<void> setPersistent(QString peerId, bool on);

  // The clipboard notice's steps.
  void handleClipboardWriteBlocked(const TerminalClipboardSource& source, const QString& text);
  void handleClipboardWriteSucceeded(const TerminalClipboardSource& source);
  bool canWriteTerminalClipboard(const TerminalClipboardSource& source) const;
  bool canConfigureClipboardPermission() const;
  bool canHandleClipboardWriteRequest() const;
  QCoro::Task<void> positiveAction();
  QCoro::Task<void> negativeAction();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void bindTabs();
  void createTerminalTab(const QString& peerId, int terminalId, const TerminalPageEnv& base,
                         const QJsonObject& connection);
  int tabsOfPeer(const QString& peerId) const;
  QString selectedKey() const;
  void showClipboardNotice(const TerminalClipboardNoticeRequest& request);
  void closeClipboardNotice();
  void closeClipboardNoticeForTab(const QString& key);
  void clipboardNoticeClosed();
  void focusSelectedTerminal();
  // The terminals leave room for the notice while it shows, so it covers none of their rows.
  void applyNoticeInset();
  QCoro::Task<void> declineClipboardWrite();

  Services services_;
  int nextTerminalId_ = 1;
  bool closingAll_ = false;
  QSet<QString> closing_;
  std::map<QString, QPointer<TerminalPage>> pages_;
  std::map<QString, QJsonObject> connections_;  // each tab's connection values, for new tabs of its peer
  TerminalClipboardNoticeCoordinator coordinator_;
  QPointer<TerminalClipboardNotice> notice_;
};

// The notice over the terminal window: the tip, a negative and a positive button.
class TerminalClipboardNotice : public QWidget {
  Q_OBJECT

 public:
  // Translated: the tip, and the buttons for the request shown.
  struct Texts {
    QString tip;
    QString negative;
    QString positive;
  };
  TerminalClipboardNotice(const Texts& texts, TerminalClipboardNoticeCoordinator& coordinator, QWidget* parent);
  QString tipText() const;
  QString negativeLabel() const;
  QString positiveLabel() const;
  bool buttonsEnabled() const;

 signals:
  void negative();
  void positive();

 private:
  QLabel* tip_;
  QPushButton* negative_;
  QPushButton* positive_;
};

}  // namespace kestrine::ui::desktop
