// How a peer id is shown and typed: digits in groups of three, the relay suffix kept apart.
#pragma once

#include <QString>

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

}  // namespace kestrine::ui
