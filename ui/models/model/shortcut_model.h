// In-session keyboard shortcuts: the stored configuration as the UI reads and writes it through the
// core, and per session the table from action id to the work it does.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "models/model/shortcut_config.h"

namespace kestrine::bridge {
class KestrineImpl;
}
namespace kestrine::ui {
class StateGlobal;
}
namespace kestrine::ui::desktop {
class DesktopTabController;
}

namespace kestrine::ui::model {

class FFI;

// What the session toolbar offers the shortcut actions (the toolbar implements it).
class ShortcutToolbarState {
 public:
  virtual ~ShortcutToolbarState() = default;
  virtual void switchHide(const QString& sessionId) = 0;
  virtual void switchPin() = 0;
};

// The ids served by the toolbar's menus, one list per menu: each menu registers one refresher for
// its ids and a handler per enabled item.
struct ToolbarShortcutGroup {
  const char* menu;
  QStringList ids;
};
const QList<ToolbarShortcutGroup>& toolbarShortcutGroups();

class ShortcutModel : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<QCoro::Task<void>()>;
  using Refresher = std::function<QCoro::Task<void>()>;

  explicit ShortcutModel(QPointer<FFI> parent);

  // The owning bundle is there and not closed.
  bool isLive() const;
  void registerHandler(const QString& actionId, Handler handler);
  // The toolbar takes an item's handler away while the item is disabled.
  void unregisterHandler(const QString& actionId);
  void registerRefresher(const QStringList& actionIds, Refresher refresher);
  bool hasHandler(const QString& actionId) const { return handlers_.contains(actionId); }
  bool hasRefresher(const QString& actionId) const { return refreshers_.contains(actionId); }
  // Returns at once; the refresher and handler run as one task whose failures only reach the log.
  void onTriggered(const QString& actionId);
  void clear();

  // The stored configuration, read afresh from the core on every call; parsed only when the text
  // changed. `active`: without the bindings of actions this platform does not offer.
  static ShortcutConfig config(bridge::KestrineImpl& core, bool active = false);
  static bool isEnabled(bridge::KestrineImpl& core);
  static bool isPassThrough(bridge::KestrineImpl& core);
  // Store the one member and tell the core to reload once the store completed. Enabling a
  // configuration that never had bindings seeds the platform's defaults; when the core's defaults
  // are no JSON array it throws and stores nothing.
  static QCoro::Task<void> setEnabled(bridge::KestrineImpl& core, bool enabled);
  static QCoro::Task<void> setPassThrough(bridge::KestrineImpl& core, bool passThrough);
  static ShortcutPlatformCapabilities currentPlatformCapabilities();

 private:
  static QCoro::Task<void> run(QPointer<ShortcutModel> self, QString actionId);

  QPointer<FFI> parent_;
  QMap<QString, Handler> handlers_;
  QMap<QString, std::shared_ptr<Refresher>> refreshers_;
};

// The text shown beside a menu item or on the settings page for an action's binding.
struct ShortcutDisplay {
  static std::optional<QString> formatFor(bridge::KestrineImpl& core, const QString& actionId,
                                          bool requireEnabled = true);
};

// What the session's page hands the actions besides its bundle. Tab actions need the tab
// controller, toolbar actions the toolbar state; without them those actions are not registered.
struct SessionShortcutContext {
  desktop::DesktopTabController* tabController = nullptr;
  ShortcutToolbarState* toolbarState = nullptr;
  StateGlobal* stateGlobal = nullptr;  // full screen, input source and window id
  // Offers the end-of-connection note; true when the user cancelled closing.
  std::function<QCoro::Task<bool>(QString peerId, desktop::DesktopTabController& tabs)> tabAuditCloseCancelled{};
};

// The actions a session performs itself (the toolbar registers the others).
void registerSessionShortcutActions(FFI& bundle, SessionShortcutContext context = {});

// Shows `display` (-1: all): in another tab or window when the peer takes several sessions and the
// session shows displays as individual windows, else in this tab through the core.
QCoro::Task<void> openSessionDisplay(QPointer<FFI> bundle, int display, bool updateCursorPos, int windowId);
// False while a privacy mode holds that does not let the peer switch displays.
bool displaySwitchAllowed(FFI& bundle);

// The display that a step from the current one reaches, wrapping; none with one display or less.
std::optional<int> displayAfterStep(int current, int count, int step);
// The tab that a step from the session's own tab reaches, wrapping; none with one tab or when the
// session has no tab.
std::optional<int> tabAfterStep(const QStringList& keys, const QString& peerId, int step);
// The implementation key of the first [key, tip] pair with that tip in "supported_privacy_mode_impl".
std::optional<QString> findPrivacyImpl(const QJsonObject& platformAdditions, const QString& tip);

}  // namespace kestrine::ui::model
