// The window of the `--install` role: where to install, the extras, the agreement, and the buttons
// that install, run without installing or close.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "desktop/pages/install_page/install_model.h"
#include "desktop/widgets/install_directory_confirmation/install_directory_check.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kestrine::ui {
class OverlayDialogManager;
class StateGlobal;
class UiInstance;
}  // namespace kestrine::ui

namespace kestrine::ui::desktop {

class DesktopTab;
class DesktopTabController;
class TabWindowHost;

struct InstallPageEnv {
  UiInstance* instance = nullptr;  // required, with a bound core
  utils::UiClock* clock = nullptr;  // the system clock when null
  // The window's tab bar (its title bar, which moves the window): the window state and the way to
  // the window. Required.
  StateGlobal* state = nullptr;
  TabWindowHost* tabHost = nullptr;
  // The folder picker; unset: the system's.
  std::function<QString(const QString& startDirectory)> pickFolder;
  std::function<void(const QUrl&)> openUrl;  // unset: the system browser
  QUrl privacy = QUrl(QStringLiteral("https://kestrine.example/privacy"));
  // The window's end: close prevention off, then the window closes. Unset: nothing to close.
  std::function<void()> allowClose;
  std::function<void()> closeWindow;
};

class InstallBody;

// The frame: the desktop tab bar (an empty strip: the window's title bar) over one tab "install"
// whose page is the body; its controller is in the instance's registry while the page lives.
class InstallPage : public QWidget {
 public:
  explicit InstallPage(InstallPageEnv env, QWidget* parent = nullptr);
  ~InstallPage() override;

  InstallBody* body() const { return body_; }
  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tabBar() const { return bar_; }
  // The window is closing (its close button, the system, or Cancel): the global bundle closes,
  // then the window.
  QCoro::Task<void> onWindowClose();

 private:
  InstallPageEnv env_;
  QPointer<UiInstance> instance_;
  std::unique_ptr<DesktopTabController> controller_;
  DesktopTab* bar_ = nullptr;
  InstallBody* body_ = nullptr;
  bool closing_ = false;
};

class InstallBody : public QWidget, public InstallDirectoryHost {
 public:
  InstallBody(InstallPageEnv& env, std::function<void()> onCancel, QWidget* parent = nullptr);

  InstallModel& model() { return *model_; }
  QLineEdit* pathField() const { return pathField_; }
  InstallDirectoryWarning* warning() const { return warning_; }
  QPushButton* changePathButton() const { return changePath_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* installButton() const { return install_; }
  QPushButton* runWithoutInstallButton() const { return run_; }
  QProgressBar* progress() const { return progress_; }
  QWidget* optionRow(InstallOption which) const;
  QCheckBox* optionBox(InstallOption which) const;
  QLabel* agreementLink() const { return link_; }
  OverlayDialogManager& dialogs();

  // InstallDirectoryHost
  bool mounted() const override;
  tl::expected<bool, QString> needsDirectoryWarning(const QString& path) override;
  QCoro::Task<bool> showDirectoryDialog(QString message, bool isError) override;
  QString translate(const QString& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class InstallPage;
  void sync();
  QString pickFolder(const QString& start);

  InstallPageEnv& env_;
  bool mounted_ = true;
  std::unique_ptr<InstallModel> model_;
  QLineEdit* pathField_ = nullptr;
  InstallDirectoryWarning* warning_ = nullptr;
  QPushButton* changePath_ = nullptr;
  QWidget* rows_[3] = {};
  QCheckBox* boxes_[3] = {};
  QLabel* link_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* run_ = nullptr;
};

}  // namespace kestrine::ui::desktop
