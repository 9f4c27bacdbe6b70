// The state of one settings page: the selected tab and the page controller (both reachable from the
// rest of the window while the page exists), and the two flags that block the page while a remote
// user controls this machine.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

#include "desktop/pages/desktop_setting_page/settings_tabs.h"
#include "utils/observable.h"

namespace kestrine::ui::settings {

class SettingsPageState : public QObject {
  Q_OBJECT
 public:
  using CanBeBlocked = std::function<QCoro::Task<bool>()>;

  // Registers the selected tab and the controller; a hidden `initialPage` starts on the first tab.
  SettingsPageState(SharedStateRegistry& registry, QList<SettingsTabKey> tabKeys, SettingsTabKey initialPage,
                    QObject* parent = nullptr);
  ~SettingsPageState() override;

  // Polls `canBeBlocked` at once and then every `period`, and watches the application's return to
  // the foreground.
  void start(CanBeBlocked canBeBlocked, std::chrono::milliseconds period = std::chrono::seconds(1));
  // Cancels the poll, stops watching, removes the controller's then the tab's entry. Idempotent.
  void end();
  bool mounted() const { return started_ && !ended_; }

  const QList<SettingsTabKey>& tabKeys() const { return tabKeys_; }
  // Null once ended.
  ObservableTabKey* selectedTab() const { return selected_; }
  SettingsPageController* controller() const { return controller_; }
  utils::ObservableFlag& blockFlag() { return block_; }
  utils::ObservableFlag& canBeBlockedFlag() { return canBeBlocked_; }

  // A tap on a tab entry.
  void selectEntry(SettingsTabKey key);

 signals:
  // The application came back to the foreground: the view checks the block flag again.
  void resumed();

 private:
  static QCoro::Task<void> poll(QPointer<SettingsPageState> self, CanBeBlocked canBeBlocked);
  void followController();

  SharedStateRegistry& registry_;
  QList<SettingsTabKey> tabKeys_;
  ObservableTabKey* selected_ = nullptr;        // owned by the registry
  SettingsPageController* controller_ = nullptr;  // owned by the registry
  utils::ObservableFlag block_;
  utils::ObservableFlag canBeBlocked_;
  QPointer<QTimer> timer_;
  QMetaObject::Connection lifecycle_;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace kestrine::ui::settings
