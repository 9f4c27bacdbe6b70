#include "common/widgets/dialog/unlock_pin_dialog.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <memory>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/common_confirm_dialog.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/text_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/flow_clock.h"

namespace kestrine::ui::dialog {

inline constexpr int kSetPinMinWidth = 400;

Q_LOGGING_CATEGORY(lcUnlockPin, "kestrine.ui.dialog.unlock_pin")

void changeUnlockPinDialog(OverlayDialogManager& dialogs, bridge::KestrineImpl& core, bool pinIsSet,
                           std::function<void()> onStored) {
  int maxLength = 0;
  try {
    const uint64_t limit = core.mainMaxEncryptLen();
    maxLength = static_cast<int>(std::min<uint64_t>(limit, std::numeric_limits<int>::max()));
  } catch (const std::exception& e) {
    qCWarning(lcUnlockPin) << "reading the PIN length limit failed:" << e.what();
  }
  QPointer<OverlayDialogManager> manager(&dialogs);
  auto shown = dialogs.show([manager, &core, pinIsSet, maxLength, onStored](DialogClose close, QWidget*) -> QWidget* {
    OverlayDialogManager& dialogs = *manager;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("setPinContent"));
    content->setMinimumWidth(kSetPinMinWidth);  // the titles and errors of its fields on one line
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto field = [&](const QString& title, const QString& name) {
      auto* controller = new TextController(QString(), content);
      DialogTextFieldOptions o;
      o.title = title;
      o.obscureText = true;
      if (maxLength > 0) o.maxLength = maxLength;
      auto* f = new DialogTextField(*controller, std::move(o), dialogs.theme(), content);
      f->setObjectName(name);
      column->addWidget(f);
      return std::pair{controller, f};
    };
    // "PIN" is shown as it is, in every language.
    // Plain variables, not structured bindings: clang 14 cannot capture those in a lambda.
    const auto pinPair = field(QStringLiteral("PIN"), QStringLiteral("setPinField"));
    const auto confirmPair =
        field(dialogs.translate(QStringLiteral("Confirmation")), QStringLiteral("setPinConfirmField"));
    TextController* const pinText = pinPair.first;
    DialogTextField* const pinField = pinPair.second;
    TextController* const confirmText = confirmPair.first;
    DialogTextField* const confirmField = confirmPair.second;
    QPointer<DialogTextField> pinRef(pinField);
    // The PIN takes the focus once the dialog is up (the dialog takes it first while it shows).
    QLineEdit* pinInput = pinField->input();
    QTimer::singleShot(kFocusDelayMs, pinInput, [pinInput] { pinInput->setFocus(Qt::OtherFocusReason); });
    auto store = [manager, &core, pinRef, close, onStored](const QString& pin) {
      QString error;
      try {
        error = core.mainSetUnlockPin(pin);
      } catch (const std::exception& e) {
        error = models::errorText(e);
      }
      if (error.isEmpty()) {
        if (onStored) onStored();
        close(QVariant(true));
      } else if (pinRef && manager) {
        pinRef->setErrorText(manager->translate(error));
      }
    };
    auto onSubmit = [manager, pinText, confirmText, pinRef, confirmRef = QPointer<DialogTextField>(confirmField),
                     pinIsSet, store] {
      if (!manager || !pinRef || !confirmRef) return;
      pinRef->setErrorText(std::nullopt);
      confirmRef->setErrorText(std::nullopt);
      const QString pin = pinText->text().trimmed();
      if (pin != confirmText->text().trimmed()) {
        confirmRef->setErrorText(manager->translate(QStringLiteral("The confirmation is not identical.")));
        return;
      }
      if (pin.isEmpty() && pinIsSet) {
        // Emptying both fields removes the PIN, and with it the guard of the locked tabs.
        CommonConfirmDialog(*manager, QStringLiteral("confirm_remove_unlock_pin_tip"), [store] { store(QString()); });
        return;
      }
      store(pin);
    };
    auto onCancel = [close] { close(QVariant()); };
    QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("setPinCancel"));
    QPushButton* ok = dialogButton(dialogs, QStringLiteral("OK"), onSubmit);
    ok->setObjectName(QStringLiteral("setPinOk"));
    CustomAlertDialog::Options frame;
    frame.title = dialogs.translate(QStringLiteral("Set PIN"));
    frame.content = content;
    frame.actions = {cancel, ok};
    frame.onSubmit = onSubmit;
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  Q_UNUSED(shown);
}

}  // namespace kestrine::ui::dialog
