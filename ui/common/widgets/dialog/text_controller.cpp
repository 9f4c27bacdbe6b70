#include "common/widgets/dialog/text_controller.h"

#include <algorithm>

namespace kestrine::ui::dialog {

TextController::TextController(QString text, QObject* parent) : QObject(parent), text_(std::move(text)) {
  selectionStart_ = selectionEnd_ = static_cast<int>(text_.size());
}

void TextController::setText(const QString& text) {
  const int end = static_cast<int>(text.size());
  setValue(text, end, end);
}

void TextController::setValue(const QString& text, int selectionStart, int selectionEnd) {
  const int size = static_cast<int>(text.size());
  selectionStart = std::clamp(selectionStart, 0, size);
  selectionEnd = std::clamp(selectionEnd, 0, size);
  if (text == text_ && selectionStart == selectionStart_ && selectionEnd == selectionEnd_) return;
  text_ = text;
  selectionStart_ = selectionStart;
  selectionEnd_ = selectionEnd;
  emit changed();
}

void TextController::setSelection(int start, int end) { setValue(text_, start, end); }

}  // namespace kestrine::ui::dialog
