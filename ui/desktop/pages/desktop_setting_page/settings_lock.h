// The lock card of the Security and Network tabs on an installed product, and the unlock-PIN
// check it opens. The stored PIN goes only into the check: it is compared in constant time, never
// shown or logged, and after three wrong tries each further try waits (1 s, doubling).
#pragma once

#include <QObject>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"

namespace kestrine::ui {
class SharedStateRegistry;
}

namespace kestrine::ui::settings {

// Wrong PINs are counted for the UI instance's life, so closing the dialog does not start afresh;
// each window counts its own.
class UnlockBackoff : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFreeTries = 3;
  static constexpr qint64 kFirstWaitMs = 1000;
  static constexpr qint64 kLongestWaitMs = 5 * 60 * 1000;

  // How long the next try waits before it is checked.
  qint64 waitMs() const;
  void failed();
  void succeeded() { failures_ = 0; }
  int failures() const { return failures_; }

  // The one of the UI instance whose shared states these are, made on first use.
  static UnlockBackoff& of(SharedStateRegistry& states);

 private:
  int failures_ = 0;
};

// Shows the PIN dialog; a right PIN runs `onUnlock` and closes it. `backoff` and `clock` must
// outlive the dialog (the clock is the system's when null).
void checkUnlockPinDialog(OverlayDialogManager& dialogs, const QString& pin, std::function<void()> onUnlock,
                          UnlockBackoff& backoff, utils::UiClock* clock = nullptr);

// The card above a locked tab: a shield button with the translated label. Hidden once unlocked.
class SettingsLockCard : public QWidget {
 public:
  SettingsLockCard(const SettingPageEnv& env, bool locked, const QString& label, std::function<void()> onUnlock,
                   QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }
  // The press: the PIN dialog when a PIN is set and allowed, else the administrator check. The
  // tries are counted in the instance's UnlockBackoff.
  void press();

 private:
  QCoro::Task<void> askAdministrator();
  SettingPageEnv env_;
  std::function<void()> onUnlock_;
  QPushButton* button_;
};

}  // namespace kestrine::ui::settings
