// The permanent-password dialog without its widgets: what it read from the core when it opened,
// the two fields' errors, whether OK is enabled, and what OK and Remove do. The password goes
// only to the core; nothing here logs it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/custom_password/validation_rules.h"
#include "utils/observable.h"

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::home {

class SetPasswordDialogModel : public QObject {
  Q_OBJECT
 public:
  using Translator = std::function<QString(const QString&)>;

  // Reads "local-permanent-password-set", then "permanent-password-set", then the longest
  // accepted length. A failed read fails the task: the dialog does not open.
  static QCoro::Task<std::unique_ptr<SetPasswordDialogModel>> open(PlatformFFI& ffi, Translator tr,
                                                                  std::function<void()> notEmptyCallback = {});

  bool locallySet() const { return locallySet_; }
  bool presetInUse() const { return presetInUse_; }
  uint64_t maxLength() const { return maxLength_; }
  // The tip under the confirmation, translated; empty for none.
  QString tip() const;
  const custom_password::ValidationRules& rules() const { return rules_; }

  // The fields as typed.
  void setPasswordText(const QString& text);
  void setConfirmationText(const QString& text);
  const QString& passwordText() const { return password_; }
  // The password trimmed at both ends: what the meter and the chips show.
  utils::ObservableText& trimmedPassword() { return trimmed_; }
  bool canSubmit() const { return canSubmit_; }
  const QString& passwordError() const { return passwordError_; }
  const QString& confirmationError() const { return confirmationError_; }

  // OK or Enter: true once the password was stored (the dialog closes). Nothing while OK is off.
  QCoro::Task<bool> submit();
  // Stores the empty password: true once the core took it (the dialog closes).
  QCoro::Task<bool> remove();
  bool busy() const { return busy_; }

 signals:
  void changed();

 private:
  SetPasswordDialogModel(PlatformFFI& ffi, Translator tr, std::function<void()> notEmptyCallback);
  QString prompt(const QString& what) const;
  void recomputeCanSubmit();

  PlatformFFI& ffi_;
  Translator tr_;
  std::function<void()> notEmptyCallback_;
  custom_password::ValidationRules rules_;
  bool locallySet_ = false;
  bool presetInUse_ = false;
  uint64_t maxLength_ = 0;
  QString password_, confirmation_;
  utils::ObservableText trimmed_;
  bool canSubmit_ = false;
  QString passwordError_, confirmationError_;
  bool busy_ = false;
};

}  // namespace kestrine::ui::home
