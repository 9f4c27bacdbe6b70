#include "common/widgets/dialog/common_confirm_dialog.h"

#include <QLabel>

#include "common/overlay_dialogs.h"

namespace kestrine::ui::dialog {

void CommonConfirmDialog(OverlayDialogManager& dialogs, const QString& text, std::function<void()> action) {
  auto shown = dialogs.show([&dialogs, text, action = std::move(action)](DialogClose close, QWidget*) -> QWidget* {
    auto* content = new QLabel(dialogs.translate(text));
    content->setTextFormat(Qt::PlainText);
    content->setObjectName(QStringLiteral("confirmText"));
    content->setWordWrap(true);
    content->setMinimumWidth(kConfirmTextMinWidth);  // a wrapped text would take the narrowest width
    auto onCancel = [close] { close(QVariant()); };
    auto onSubmit = [close, action] {
      close(QVariant(true));
      if (action) action();
    };
    QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    QPushButton* ok = dialogButton(dialogs, QStringLiteral("OK"), onSubmit);
    ok->setObjectName(QStringLiteral("confirmOk"));
    CustomAlertDialog::Options frame;
    frame.title = dialogs.translate(QStringLiteral("Confirmation"));
    frame.content = content;
    frame.actions = {cancel, ok};
    frame.onSubmit = onSubmit;
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  Q_UNUSED(shown);
}

}  // namespace kestrine::ui::dialog
