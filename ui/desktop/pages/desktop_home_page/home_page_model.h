// The state of the main window's home page: the core's last error, the service-stopped flag that
// other pages find under "stop-service", the three permission re-check flags and the closed
// new-version card, kept current by a one-second refresh. Runs on the UI instance's event loop;
// the view rebuilds on `rebuild`, which a tick emits only when something it read changed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

#include "desktop/pages/desktop_home_page/help_cards.h"
#include "utils/observable.h"

namespace kestrine::ui {
class PlatformFFI;
class OptionHelpers;
class ServerModel;
class SharedStateRegistry;
class StateGlobal;
}  // namespace kestrine::ui

namespace kestrine::ui::home {

inline const QString kStopServiceTag = QStringLiteral("stop-service");
inline constexpr std::chrono::milliseconds kHomeRefreshPeriod{1000};

// Starts `tick` at once and then every `period` without waiting for the previous run; the timer
// lives as long as the object returned. Tests give one they step by hand.
using HomeTicker =
    std::function<std::unique_ptr<QObject>(std::chrono::milliseconds period, std::function<void()> tick)>;
HomeTicker systemHomeTicker();

enum class Permission { screenRecording = 0, accessibility, inputMonitoring };

class HomePageModel : public QObject {
  Q_OBJECT
 public:
  struct Env {
    PlatformFFI* ffi = nullptr;
    OptionHelpers* options = nullptr;
    ServerModel* server = nullptr;        // none: the tick skips the id
    SharedStateRegistry* registry = nullptr;
    StateGlobal* state = nullptr;         // the update address; none reads as empty
    HomeTicker ticker;                    // the system's by default
  };
  explicit HomePageModel(Env env, QObject* parent = nullptr);
  ~HomePageModel() override;

  // Registers the service-stopped flag under "stop-service" and starts the refresh. Once only.
  void start();
  // Cancels the refresh and removes the registration (only when it is still this page's). Nothing
  // runs for this page afterwards. Idempotent.
  void end();
  bool running() const { return started_ && !ended_; }

  // One refresh: the id, the core's error, "stop-service", then the re-check flags. A failing call
  // ends the tick.
  QCoro::Task<void> tick();

  // What the card choice reads, asked of the core now.
  HelpCardInputs helpCardInputs();
  HelpArea helpArea() { return chooseHelpCard(helpCardInputs()); }

  // A card's button: asks the core (prompt true) and sets the re-check flag where there is one.
  void onPermissionPressed(Permission which);
  void onInstallDaemonPressed();
  void closeUpdateCard();

  const QString& lastError() const { return lastError_; }
  // The registered flag while this page's registration stands; else the page's own copy.
  utils::ObservableFlag& serviceStopped();
  bool recheckPending(Permission which) const { return recheck_[static_cast<int>(which)]; }
  bool updateCardClosed() const { return updateCardClosed_; }

 signals:
  void rebuild();

 private:
  static QCoro::Task<void> runTick(QPointer<HomePageModel> self);
  bool askPermission(Permission which, bool prompt);
  bool alive() const { return !ended_; }

  Env env_;
  // The registry owns the registered flag; a newer page registering replaces (and deletes) it, so
  // it is only watched. Before registration and after it is gone the page reads its own.
  QPointer<utils::ObservableFlag> registered_;
  std::unique_ptr<utils::ObservableFlag> own_;
  std::unique_ptr<QObject> timer_;
  QString lastError_;
  bool recheck_[3] = {false, false, false};
  bool updateCardClosed_ = false;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace kestrine::ui::home
