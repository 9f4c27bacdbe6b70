// The main window's Home tab: on the left who this computer is (ID, one-time password) and one
// prompt at a time, on the right the connection page. The page owns its HomePageModel (the 1 s
// refresh and the "stop-service" registration live exactly as long as the page) and, in an
// incoming-only build, the main window's size.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "common/widgets/brand_views.h"
#include "desktop/pages/desktop_home_page/home_page_model.h"
#include "utils/session_requests.h"
#include "desktop/pages/desktop_setting_page/settings_tabs.h"
#include "utils/ui_clock.h"

class QVBoxLayout;
class QLabel;

namespace kestrine::ui {
class OverlayDialogManager;
class UiInstance;
}  // namespace kestrine::ui

namespace kestrine::ui::home {

inline constexpr int kLeftPaneWidth = 200;
inline constexpr int kIncomingOnlyLeftPaneWidth = 280;
inline constexpr std::chrono::milliseconds kRemeasureDelay{300};
inline const QSize kInitialIncomingOnlyHomeSize{280, 300};

// The one-time password is live (refreshable, copyable) unless approval is by click or only the
// permanent password is accepted.
bool oneTimePasswordLive(const QString& approveMode, const QString& verificationMethod);

// The incoming-only sizing rule: a measured size equal to the stored one changes nothing;
// otherwise the stored size becomes the measured one and the window takes it plus 2 x 38.
std::optional<QSize> incomingOnlyWindowSize(QSize measured, QSize& stored);

// What the page uses of the window around it.
struct HomePageEnv {
  UiInstance* instance = nullptr;
  StateGlobal* state = nullptr;
  ServerModel* server = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  std::function<void(const QUrl&)> openUrl;
  // The main window's Settings tab at a page ("general").
  std::function<void(const QString& initialPage)> onAddSetting;
  // switch2page's way of adding the tab when no settings page is open.
  std::function<void(settings::SettingsTabKey)> addSettingAt;
  // Incoming-only builds: the main window's size, and whether its home tab is shown.
  std::function<void(const QSize&)> setWindowSize;
  std::function<bool()> isInHomePage;
  // The last measured size of the incoming-only home content; the instance keeps it.
  QSize* incomingOnlyHomeSize = nullptr;
  std::function<void()> quit;
  // The update download (verify, download with progress, install through the core); by default
  // the one on this window's dialogs.
  std::function<void(const QString& url)> handleUpdate;
  std::function<void(const QString&)> toast;
  HomeTicker ticker;  // the system's by default
  HomeTicker statusTicker;  // the status line's 1 s poll; the system's by default
  // The main window's session windows, which the connection page's Connect opens.
  std::function<SessionWindowRequests*()> sessionWindows;
  utils::UiClock* clock = nullptr;  // the remote-input check's waits; the system clock when null
  // The peer lists' online checks; real time when null. Apart from `clock`, which may be a
  // clock that moves on by itself at each wait: the checks wait in a loop.
  utils::UiClock* onlineClock = nullptr;
  // The build's pictures (the logo); Qt's resources when unset.
  utils::AssetLoader assets;
};

// A read-only field that runs an action on a double click.
class CopyField : public QLineEdit {
 public:
  explicit CopyField(QWidget* parent = nullptr) : QLineEdit(parent) {}
  std::function<void()> onDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class DesktopHomePage : public QWidget {
 public:
  explicit DesktopHomePage(HomePageEnv env, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  HomePageModel& model() { return *model_; }
  // What the help-card area shows now.
  const HelpArea& shownHelpArea() const { return shown_; }
  QWidget* helpArea() const { return helpArea_; }
  QWidget* leftColumn() const { return column_; }
  // The right pane's connection page (none incoming-only) and the left pane's status line
  // (incoming-only only).
  QWidget* connectionPage() const { return connectionPage_; }
  QWidget* footStatusLine() const { return footStatusLine_; }
  // Measures the left column and resizes an incoming-only window; skipped before layout.
  void updateWindowSize();
  // The status line's callback (it calls it whenever it rebuilds its text).
  void onStatusLineRebuilt() { remeasureLater(); }

 private:
  QString tr(const QString& key) const;
  void buildLeftPane(QWidget* pane);
  QWidget* buildIDBoard();
  QWidget* buildPasswordBoard();
  void refreshBoards();
  void rebuildHelpCards();
  QWidget* buildInstallCard(const HelpCard& card);
  void pressCard(const HelpCard& card);
  void remeasureLater();
  void copy(const QString& text);
  utils::ObservableFlag& remoteBlockFlag();

  HomePageEnv env_;
  std::unique_ptr<HomePageModel> model_;
  bool incomingOnly_ = false;
  bool outgoingOnly_ = false;
  QWidget* column_ = nullptr;
  QWidget* helpArea_ = nullptr;
  QVBoxLayout* helpLayout_ = nullptr;
  QVBoxLayout* rightSlot_ = nullptr;
  QVBoxLayout* footSlot_ = nullptr;
  QWidget* connectionPage_ = nullptr;
  QWidget* footStatusLine_ = nullptr;
  HelpArea shown_;
  bool firstFrameDone_ = false;
  CopyField* idField_ = nullptr;
  CopyField* passwordField_ = nullptr;
  QWidget* refreshButton_ = nullptr;
  QWidget* editButton_ = nullptr;
};

// The permanent-password dialog on the window's dialog stack. Finishes once the dialog is shown
// (or when an opening read fails, without a dialog); `notEmptyCallback` runs once, after a
// non-empty password was stored.
QCoro::Task<void> setPasswordDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi,
                                    std::function<void()> notEmptyCallback = {});

inline const QString kSetPasswordDialogTag = QStringLiteral("set-permanent-password");

}  // namespace kestrine::ui::home
