// The Security tab: the lock card on an installed product, then the Permissions and Password
// cards. While locked the cards take no click, key or Tab focus and every control is disabled;
// only the lock card's unlock clears the lock, which holds while the settings page lives.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "common/widgets/dialog/combo_box.h"
#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "desktop/pages/desktop_setting_page/settings_lock.h"

namespace kestrine::ui {
class ServerModel;
}

namespace kestrine::ui::settings {

enum class AccessMode { custom, full, view };
AccessMode accessModeOf(const QString& stored);

class SecurityTab : public QWidget {
 public:
  explicit SecurityTab(const SettingPageEnv& env, QWidget* parent = nullptr);

  bool locked() const { return locked_; }
  SettingsLockCard* lockCard() const { return lockCard_; }
  QWidget* cards() const { return cards_; }
  dialog::ComboBox* accessCombo() const { return accessCombo_; }
  dialog::ComboBox* approveCombo() const { return approveCombo_; }
  // The permission boxes of the last build, in order.
  const QList<OptionCheckBox*>& permissionBoxes() const { return permissionBoxes_; }
  // The Password card's rows of its last build (null when absent).
  QWidget* passwordCard() const { return passwordCard_; }
  SettingRadio* methodRadio(int index) const { return methodRadios_.value(index); }
  SettingRadio* lengthRadio(int index) const { return lengthRadios_.value(index); }
  OptionCheckBox* numericBox() const { return numericBox_; }
  QPushButton* setPasswordButton() const { return setPasswordButton_; }
  int builds() const { return builds_; }

 private:
  void rebuild();
  void fillPassword();
  QWidget* permissions();
  void chooseMethod(const QString& key);
  ServerModel* server() const;

  SettingPageEnv env_;
  bool locked_ = false;
  QPointer<SettingsLockCard> lockCard_;
  QPointer<QWidget> cards_;
  QScrollArea* scroll_ = nullptr;
  QPointer<dialog::ComboBox> accessCombo_;
  QPointer<dialog::ComboBox> approveCombo_;
  QList<OptionCheckBox*> permissionBoxes_;
  QPointer<QWidget> passwordCard_;
  QPointer<QWidget> passwordBody_;
  QList<SettingRadio*> methodRadios_;
  QList<SettingRadio*> lengthRadios_;
  OptionCheckBox* numericBox_ = nullptr;
  QPushButton* setPasswordButton_ = nullptr;
  int builds_ = 0;
};

}  // namespace kestrine::ui::settings
