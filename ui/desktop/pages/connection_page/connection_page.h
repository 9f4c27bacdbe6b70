// The right pane of the home page: the ID panel (title, ID field with its suggestions, Connect and
// the session-kind menu), below it the peer lists' place, and at the foot the status line unless
// the build is outgoing-only.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/connect_from_page.h"
#include "utils/formatter/id_formatter.h"
#include "common/widgets/id_text_field.h"
#include "common/widgets/autocomplete/all_peers_loader.h"
#include "common/widgets/autocomplete/autocomplete_peer_tile.h"
#include "desktop/pages/desktop_home_page/home_page_model.h"

class QListView;
class QMenu;
class QToolButton;

namespace kestrine::ui {
class OverlayDialogManager;
class SharedStateRegistry;
class StateGlobal;
namespace model {
class FFI;
class ObjectRegistry;
}  // namespace model
}  // namespace kestrine::ui

namespace kestrine::ui::peer_tab {
class PeerTabPage;
}
namespace kestrine::ui::peer_card {
class PeerCardActions;
}
namespace kestrine::ui::desktop {
class WindowEventSource;
}

namespace kestrine::ui::connection {

class OnlineStatusWidget;

inline const QString kIdFieldTag = QStringLiteral("connection-page-id");
inline constexpr int kIdPanelWidth = 360;
inline constexpr int kSuggestionListMaxWidth = 319;

// Which session a menu entry starts.
struct SessionKindEntry {
  QString label;  // a translation key; the terminal's label has " (beta)" after its translation
  bool isFileTransfer = false, isViewCamera = false, isTerminal = false, isTcpTunneling = false;
  QString loginMethod;  // "request-approval" for the sub-menu's entries
};
// The menu's four plain entries, then the five of "Request approval", in their order.
QList<SessionKindEntry> sessionKindMenu();
ConnectRequest connectRequestFor(const SessionKindEntry& entry, const QString& fieldText);

// What the list shows for a field text: nothing, a spinner, or the matching peers.
struct Suggestions {
  bool open = false;
  bool spinner = false;
  PeerList peers;
};
Suggestions suggestionsFor(const QString& text, const PeerList& loaded, bool loaderHasLoaded);

struct ConnectionPageEnv {
  PlatformFFI* ffi = nullptr;
  OptionHelpers* options = nullptr;
  model::FFI* bundle = nullptr;
  StateGlobal* state = nullptr;
  SharedStateRegistry* registry = nullptr;
  model::ObjectRegistry* objects = nullptr;
  std::function<SessionWindowRequests*()> windows;
  std::function<QString(const QString&)> translate;
  std::function<void(const QUrl&)> openUrl;
  utils::UiClock* clock = nullptr;  // the system's when null
  // The peer lists' online checks, which wait on it in a loop; real time when null.
  utils::UiClock* onlineClock = nullptr;
  home::HomeTicker statusTicker;    // the status line's poll; the system's by default
  // The loader's sources; the bundle's models when unset.
  std::optional<autocomplete::AllPeersSources> sources;
  // The list of a peer tab; when unset, the peers views for the recent, favourite and discovered
  // tabs and a placeholder naming the tab for the others.
  std::function<QWidget*(int tabIndex, QWidget* parent)> peerTabBody;
  // The cards' dialogs; the bundle's when null.
  OverlayDialogManager* dialogs = nullptr;
  // The cards' and the tabs' toasts (red ones for errors); over the dialogs' overlay when unset.
  std::function<void(const QString& text, bool red)> toast;
  // The window's activation for the online checks; the page's own window when null.
  desktop::WindowEventSource* windowEvents = nullptr;
};

class ConnectionPage : public QWidget {
 public:
  explicit ConnectionPage(ConnectionPageEnv env, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  QLineEdit* idField() const { return field_; }
  IDTextEditingController& idHolder() { return holder_; }
  autocomplete::AllPeersLoader& loader() { return *loader_; }
  QListView* suggestionList() const { return list_; }
  QWidget* spinner() const { return spinner_; }
  QWidget* suggestionPopup() const { return popup_; }
  QToolButton* menuButton() const { return menuButton_; }
  bool menuOpen() const { return menuOpen_; }
  QMenu* sessionMenu() const { return menu_; }
  OnlineStatusWidget* statusLine() const { return status_; }
  peer_tab::PeerTabPage* peerTabs() const { return peerTabs_; }
  // The one set of card actions of the page's peer lists (none without the window's models).
  peer_card::PeerCardActions* cardActions() const { return cardActions_; }

  void onConnect(const SessionKindEntry& entry = {});
  // The list for the field's text (its own text when none is given).
  void updateSuggestions();
  void chooseSuggestion(int row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString tr(const QString& key) const;
  void onFocusChanged(bool focused);
  void showPopup();
  void hidePopup();
  void rebuild();
  void fillLastRemoteId();
  void makeCardActions();
  QWidget* makePeerTabBody(int tabIndex, QWidget* parent);

  ConnectionPageEnv env_;
  QLineEdit* field_ = nullptr;
  IDTextEditingController holder_{nullptr};
  std::unique_ptr<IDTextInputFormatter> formatter_;
  std::unique_ptr<autocomplete::AllPeersLoader> loader_;
  QWidget* popup_ = nullptr;
  QListView* list_ = nullptr;
  QWidget* spinner_ = nullptr;
  autocomplete::AutocompleteListModel* model_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QMenu* menu_ = nullptr;
  bool menuOpen_ = false;
  bool fieldFocused_ = false;
  OnlineStatusWidget* status_ = nullptr;
  peer_tab::PeerTabPage* peerTabs_ = nullptr;
  peer_card::PeerCardActions* cardActions_ = nullptr;
  desktop::WindowEventSource* windowEvents_ = nullptr;
  PeerList suggestions_;
  std::unique_ptr<ConnectContext> ctx_;
  class ListsClock;
  std::unique_ptr<ListsClock> listsClock_;  // goes after the tab page, ending its lists' waits
};

}  // namespace kestrine::ui::connection
