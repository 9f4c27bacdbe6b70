#include "common/widgets/dialog/rename_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "common/widgets/dialog/dialog_text_field.h"

namespace kestrine::ui::dialog {

namespace {

QWidget* titleRow(OverlayDialogManager& dialogs, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("renameTitle"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addStretch();
  auto* icon = new QLabel(row);
  icon->setTextFormat(Qt::PlainText);
  const QColor colour = dialogs.theme() ? dialogs.theme()->toolkit().text : ToolkitTheme::light().text;
  icon->setPixmap(svgColor(icons::edit, QSize(20, 20), colour));
  layout->addWidget(icon);
  auto* text = new QLabel(dialogs.translate(QStringLiteral("Rename")), row);
  text->setTextFormat(Qt::PlainText);
  text->setProperty("textStyle", QStringLiteral("titleLarge"));
  QFont f = text->font();
  f.setPixelSize(kTitleLargeSize);
  text->setFont(f);
  layout->addWidget(text);
  layout->addStretch();
  return row;
}

constexpr int kRenameContentMinWidth = 380;

QIcon tinted(const QByteArray& svg, const QColor& colour) { return QIcon(svgColor(svg, QSize(18, 18), colour)); }

}  // namespace

void renameDialog(OverlayDialogManager& dialogs, const QString& oldName, std::function<void(const QString&)> submit,
                  RenameOptions options) {
  auto shown = dialogs.show([&dialogs, oldName, submit = std::move(submit), options = std::move(options)](
                                DialogClose close, QWidget*) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("renameContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(titleRow(dialogs, content));
    auto* controller = new TextController(oldName, content);
    DialogTextFieldOptions o;
    o.title = dialogs.translate(QStringLiteral("Name"));
    auto* field = new DialogTextField(*controller, std::move(o), dialogs.theme(), content);
    field->setObjectName(QStringLiteral("renameField"));
    // The error line's room is kept from the start, so an error does not make the content scroll.
    QSizePolicy keep = field->errorLabel()->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    field->errorLabel()->setSizePolicy(keep);
    field->errorLabel()->setText(QStringLiteral(" "));
    content->setMinimumWidth(kRenameContentMinWidth);
    column->addWidget(field);

    auto onCancel = [close, cancel = options.onCancel] {
      if (cancel) cancel();
      close(QVariant());
    };
    auto onSubmit = [close, controller, field, submit, validator = options.validator] {
      const QString text = controller->text();
      if (validator) {
        const std::optional<QString> error = validator(text);
        field->setErrorText(error);
        if (error) return;
      }
      // The caller's routine may take its time; the dialog does not wait for it.
      if (submit) submit(text.trimmed());
      close(QVariant());
    };
    const QColor accent = dialogs.theme() ? dialogs.theme()->toolkit().accent : ToolkitTheme::light().accent;
    QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setIcon(tinted(icons::close, accent));
    QPushButton* ok = dialogButton(dialogs, QStringLiteral("OK"), onSubmit);
    ok->setIcon(tinted(icons::check, Qt::white));

    CustomAlertDialog::Options frame;
    frame.content = content;
    frame.actions = {cancel, ok};
    frame.contentMaxWidth = kRenameDialogMaxWidth;
    frame.onSubmit = onSubmit;
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  Q_UNUSED(shown);
}

}  // namespace kestrine::ui::dialog
