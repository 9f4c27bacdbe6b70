// An id field's widgets: the formatter of what the user types and the field's controller.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;

namespace kestrine::ui {

// Formats what the user types into an id field (QLineEdit::textEdited), keeping the cursor's
// distance from the end.
class IDTextInputFormatter : public QObject {
 public:
  explicit IDTextInputFormatter(QLineEdit* field);

 private:
  void onEdited(const QString& text);

  QPointer<QLineEdit> field_;
};

// An id field's controller: reads the id without white space, shows it formatted (a selection of
// the old text becomes one of the whole new text).
class IDTextEditingController {
 public:
  explicit IDTextEditingController(QLineEdit* field) : field_(field) {}
  QString id() const;
  void setId(const QString& id);

 private:
  QPointer<QLineEdit> field_;
};

// Replaces the field's text; a non-empty selection before becomes a selection of the whole text.
void updateTextAndPreserveSelection(QLineEdit* field, const QString& text);

}  // namespace kestrine::ui
