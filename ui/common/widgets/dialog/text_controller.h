// The text of an input and its selection, with one notification for any change of either. The
// dialog that makes a field owns its controller; the field only reads and edits it.
#pragma once

#include <QObject>
#include <QString>

namespace kestrine::ui::dialog {

class TextController : public QObject {
  Q_OBJECT
 public:
  explicit TextController(QString text = {}, QObject* parent = nullptr);

  const QString& text() const { return text_; }
  int selectionStart() const { return selectionStart_; }
  int selectionEnd() const { return selectionEnd_; }

  // Replaces the text and puts the caret at its end.
  void setText(const QString& text);
  // Text and selection at once, as an edit leaves them.
  void setValue(const QString& text, int selectionStart, int selectionEnd);
  void setSelection(int start, int end);
  void clear() { setText(QString()); }

 signals:
  void changed();

 private:
  QString text_;
  int selectionStart_ = 0, selectionEnd_ = 0;
};

}  // namespace kestrine::ui::dialog
