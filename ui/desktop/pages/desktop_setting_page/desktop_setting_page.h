// The main window's settings page: the column of tabs, the pages kept alive beside it, the cover
// while a remote user controls this machine; the shared setting controls; the Account and About
// tabs and the Wayland card.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>

#include "desktop/pages/desktop_setting_page/account_about_model.h"
#include "desktop/pages/desktop_setting_page/option_check_box_model.h"
#include "desktop/pages/desktop_setting_page/settings_page_state.h"
#include "utils/ui_clock.h"

namespace kestrine::ui {
class OverlayDialogManager;
class StateGlobal;
class UiInstance;
class UserModel;
}  // namespace kestrine::ui

namespace kestrine::ui::settings {

// What a settings page needs of its window.
struct SettingPageEnv {
  UiInstance* instance = nullptr;
  StateGlobal* state = nullptr;            // the incoming video connections
  OverlayDialogManager* dialogs = nullptr;  // the window's dialogs
  UserModel* user = nullptr;               // the account; none leaves the Account tab logged out
  AccountActions account;
  std::function<void(const QUrl&)> openUrl;  // the system browser
  utils::UiClock* clock = nullptr;           // the system clock when null
  std::chrono::milliseconds pollPeriod = std::chrono::seconds(1);
  QString holder = QStringLiteral("Kestrine Ltd");
  QUrl website = QUrl(QStringLiteral("https://kestrine.example/"));
  QUrl privacy = QUrl(QStringLiteral("https://kestrine.example/privacy"));
  // The General tab's reach into the window and the system. Unset: the system folder picker, no
  // other windows to rebuild, the keyboard-shortcut page in a window of its own.
  std::function<QString(const QString& startDirectory)> pickFolder;  // empty when cancelled
  std::function<void()> reloadAllWindows;
  std::function<void(QWidget* page)> pushPage;  // takes the page
  std::function<void()> showWindow;             // brings the window back after a system prompt
  // The permanent-password dialog; `notEmptyCallback` runs once it stored a password. Unset: there
  // is none to open (logged).
  std::function<QCoro::Task<void>(std::function<void()> notEmptyCallback)> setPasswordDialog;
  // The ID/Relay server dialog; `onSaved` runs after it stored the servers. Unset: there is none
  // to open (logged).
  std::function<void(std::function<void()> onSaved)> openServerSettings;

  QString tr(const QString& text) const;
};

// ---- shared controls ----------------------------------------------------------------------

// A card at most 540 wide: the translated title in 20-point text above its children.
class SettingCard : public QFrame {
 public:
  SettingCard(const QString& translatedTitle, const QList<QWidget*>& children, QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  // As wide as a card may be; the layout narrows it to the room there is.
  QSize sizeHint() const override { return {540, QFrame::sizeHint().height()}; }

 private:
  QLabel* title_;
};

// A check box bound to one option (its model decides what it shows and whether it changes).
class OptionCheckBox : public QWidget {
 public:
  OptionCheckBox(const SettingPageEnv& env, const QString& label, const QString& key,
                 OptionCheckBoxModel::Options options = {}, QWidget* trailing = nullptr, QWidget* parent = nullptr);
  OptionCheckBoxModel& model() { return *model_; }
  QCheckBox* box() const { return box_; }
  QLabel* label() const { return label_; }
  // A tap on the row.
  void tap();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void showValue();
  OptionCheckBoxModel* model_;
  QCheckBox* box_;
  QLabel* label_;
  QPointer<OverlayDialogManager> dialogs_;  // where a refused store is told
  utils::UiClock* clock_;
};

// A radio row; inert with a disabled label without a handler.
class SettingRadio : public QWidget {
 public:
  SettingRadio(const SettingPageEnv& env, const QString& value, const QString& groupValue, const QString& label,
               std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);
  QRadioButton* radio() const { return radio_; }
  QLabel* label() const { return label_; }
  void tap();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString value_;
  std::function<void(const QString&)> onChanged_;
  QRadioButton* radio_;
  QLabel* label_;
};

// A raised button with a translated label; without `enabled` it has no handler.
QPushButton* settingButton(const SettingPageEnv& env, const QString& label, std::function<void()> onPressed,
                           bool enabled = true, const QString& style = {}, const QString& tip = {});

// A row indented by 48: "label: ", a 10-point gap and the child.
QWidget* subLabeledWidget(const SettingPageEnv& env, const QString& label, QWidget* child, bool enabled);

// ---- tabs ---------------------------------------------------------------------------------

class AccountTab : public QWidget {
 public:
  explicit AccountTab(const SettingPageEnv& env, QWidget* parent = nullptr);
  QPushButton* accountButton() const { return button_; }
  QWidget* userBox() const { return userBox_; }

 private:
  void rebuild();
  SettingPageEnv env_;
  QPushButton* button_ = nullptr;
  QWidget* userBox_ = nullptr;
  QWidget* host_;
};

class AboutTab : public QWidget {
 public:
  explicit AboutTab(const SettingPageEnv& env, QWidget* parent = nullptr);
  // Empty until the texts arrived (and for good when fetching failed).
  QStringList lines() const;
  bool loaded() const { return loaded_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct AboutLink {
    QPointer<QLabel> label;
    QString text;
    QUrl url;
  };
  void show(const AboutInfo& info);
  // The links in the colour of the theme shown now.
  void refreshLinks();
  SettingPageEnv env_;
  QWidget* body_;
  QList<AboutLink> links_;
  bool loaded_ = false;
};

class WaylandCard : public QWidget {
 public:
  explicit WaylandCard(const SettingPageEnv& env, QWidget* parent = nullptr);
  WaylandCardModel& model() { return *model_; }
  QPushButton* clearButton() const { return button_; }
  // The confirmation dialog; OK clears.
  void showConfirmMsgBox();

 private:
  void rebuild();
  QCoro::Task<void> onConfirm();
  SettingPageEnv env_;
  WaylandCardModel* model_;
  QPushButton* button_ = nullptr;
};

// ---- the page -----------------------------------------------------------------------------

class DesktopSettingPage : public QWidget {
 public:
  DesktopSettingPage(SettingPageEnv env, SettingsTabKey initialPage = SettingsTabKey::general,
                     QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  SettingsPageState& state() { return *state_; }
  QStackedWidget* pages() const { return stack_; }
  QList<QWidget*> entries() const { return entries_; }
  // Covered: the black layer shows and no input reaches the pages.
  bool covered() const;
  QWidget* content() const { return content_; }
  // The page's navigator: the settings at the bottom, pages pushed over them (the keyboard
  // shortcuts) on top, each with a back button that takes it away.
  QStackedWidget* navigator() const { return navigator_; }
  void pushPage(QWidget* page);

 private:
  void refreshEntries();
  void refreshCover();
  void ensureBuilt(int index);
  QWidget* buildPage(SettingsTabKey key);

  SettingPageEnv env_;
  SettingsPageState* state_;
  QWidget* content_ = nullptr;
  QStackedWidget* navigator_ = nullptr;
  QWidget* cover_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QList<QWidget*> entries_;
  QList<bool> built_;
};

// A tab's rebuilt content in a fresh scroll area named `name`, put in place of `current` (deleted
// later) or added to the tab's layout the first time; answers the new scroll area.
QScrollArea* swapTabScroll(QWidget& tab, QScrollArea* current, QWidget* inner, const QString& name);

}  // namespace kestrine::ui::settings
