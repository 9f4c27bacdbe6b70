// How a peer id is shown and typed: digits in groups of three, the relay suffix kept apart.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;

namespace kestrine::ui {

// "1234567890" -> "1 234 567 890"; "12345/r" -> "12 345/r"; an id that is no integer once its
// white space and suffix are set aside comes back exactly as passed.
QString formatID(const QString& id);
// Every white-space character removed (tabs and no-break spaces included).
QString trimID(const QString& text);

// One edit of an id field: the new text formatted, the cursor at the same distance from the end.
struct IdEdit {
  QString text;
  int cursor;
};
IdEdit formatIdEdit(const QString& oldText, const QString& newText, int newCursor);

// Formats what the user types into an id field (QLineEdit::textEdited), keeping the cursor's
// distance from the end.
class IDTextInputFormatter : public QObject {
 public:
  explicit IDTextInputFormatter(QLineEdit* field);

 private:
  void onEdited(const QString& text);

  QPointer<QLineEdit> field_;
};

// An id field's controller: reads the id without white space, shows it formatted.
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
