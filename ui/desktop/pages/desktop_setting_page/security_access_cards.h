// The Security tab's last three cards: "2FA" (two-factor, the bot and trusted devices), "ID" (the
// Change ID button) and "Security" (LAN discovery, direct IP access, the whitelists, automatic
// disconnect, keep-awake, connection-window-only mode and the unlock PIN). Which rows exist is
// decided when the cards are built; a change that alters them rebuilds the tab.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QValidator>
#include <QWidget>

#include <functional>

#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"

namespace kestrine::ui::settings {

// A whole number 0..65535 without leading zeros, or the empty text. Any other edit is refused, so
// the field keeps the text it had.
class PortNumberValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
  static bool accepts(const QString& text);
};

struct TfaRows {
  bool bot = false;
  bool trustedDevices = false;  // the "Enable trusted devices" box
  bool manage = false;          // the manage button and the duration combo
  bool operator==(const TfaRows&) const = default;
};
// `enableTrustedDevices` is the stored option (empty reads as on).
TfaRows tfaRows(bool has2fa, const QString& enableTrustedDevices);

struct MoreRows {
  bool connWindowOnly = false;
  bool unlockPin = false;
  bool operator==(const MoreRows&) const = default;
};
MoreRows moreRows(bool installed, bool unlockPinDisabled);

// "<label>: " before a 95-wide number field and "Apply". The field is reloaded from `key` when
// built; Apply is enabled once the field was edited and stores its text, the empty text too.
class NumberApplyField : public QWidget {
 public:
  NumberApplyField(const SettingPageEnv& env, const QString& label, const QString& key, const QString& hint,
                   bool enabled, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QPushButton* apply() const { return apply_; }
  bool edited() const { return edited_; }

 private:
  void refresh();

  SettingPageEnv env_;
  QString key_;
  bool enabled_;
  bool edited_ = false;
  QLineEdit* field_;
  QPushButton* apply_;
};

struct SecurityAccessCards {
  QWidget* tfa = nullptr;
  QWidget* changeId = nullptr;  // null when the build forbids changing the id
  QWidget* more = nullptr;
};

// `rebuildTab` rebuilds the whole tab (never called inside the handler of a control it replaces).
SecurityAccessCards buildSecurityAccessCards(const SettingPageEnv& env, bool locked,
                                             std::function<void()> rebuildTab);

}  // namespace kestrine::ui::settings
