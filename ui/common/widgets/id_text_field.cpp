#include "common/widgets/id_text_field.h"

#include <QLineEdit>

#include "utils/formatter/id_formatter.h"

namespace kestrine::ui {

IDTextInputFormatter::IDTextInputFormatter(QLineEdit* field) : QObject(field), field_(field) {
  connect(field, &QLineEdit::textEdited, this, &IDTextInputFormatter::onEdited);
}

void IDTextInputFormatter::onEdited(const QString& text) {
  if (!field_) return;
  // textEdited comes only for a changed text, so there is no unchanged case to keep.
  const IdEdit edit = formatIdEdit(QString(), text, field_->cursorPosition());
  if (edit.text != text) field_->setText(edit.text);
  field_->setCursorPosition(edit.cursor);
}

QString IDTextEditingController::id() const { return field_ ? trimID(field_->text()) : QString(); }

void IDTextEditingController::setId(const QString& id) {
  // The holder is the field itself: writing it is the field's sync, which keeps a selection.
  if (field_) updateTextAndPreserveSelection(field_, formatID(id));
}

void updateTextAndPreserveSelection(QLineEdit* field, const QString& text) {
  const bool hadSelection = field->hasSelectedText();
  field->setText(text);
  field->deselect();
  if (hadSelection) field->selectAll();
}

}  // namespace kestrine::ui
