#include "common/widgets/dialog/dialog_text_field.h"

#include <QVBoxLayout>

#include <algorithm>

#include "common/theme.h"

namespace kestrine::ui::dialog {

namespace {

Qt::InputMethodHints hintsOf(InputKind kind, bool obscure) {
  Qt::InputMethodHints hints;
  switch (kind) {
    case InputKind::text:
      break;
    case InputKind::number:
      hints |= Qt::ImhDigitsOnly;
      break;
    case InputKind::visiblePassword:
      hints |= Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin;
      break;
  }
  // A hidden text gets no automatic replacements (dashes, quotes) and is never remembered.
  if (obscure) hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText;
  return hints;
}

}  // namespace

DialogTextField::DialogTextField(TextController& controller, DialogTextFieldOptions options, MyTheme* theme,
                                 QWidget* parent)
    : QWidget(parent), controller_(&controller), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(4);
  title_ = new QLabel(options_.title, this);
  title_->setTextFormat(Qt::PlainText);
  title_->setObjectName(QStringLiteral("dialogFieldTitle"));
  title_->setVisible(!options_.title.isEmpty());
  column->addWidget(title_);

  input_ = new QLineEdit(this);
  input_->setObjectName(QStringLiteral("dialogFieldInput"));
  // "•" whatever the style would draw.
  input_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }")
                            .arg(static_cast<int>(kObscuringCharacter)));
  if (options_.hintText) input_->setPlaceholderText(*options_.hintText);
  if (!options_.prefixIcon.isNull()) prefix_ = input_->addAction(options_.prefixIcon, QLineEdit::LeadingPosition);
  column->addWidget(input_);

  helper_ = new QLabel(this);
  helper_->setTextFormat(Qt::PlainText);
  helper_->setObjectName(QStringLiteral("dialogFieldHelper"));
  helper_->setWordWrap(true);
  helper_->setText(options_.helperText.value_or(QString()));
  helper_->setVisible(options_.helperText.has_value());
  helper_->setMaximumHeight(helper_->fontMetrics().lineSpacing() * kHelperMaxLines);
  column->addWidget(helper_);

  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setObjectName(QStringLiteral("dialogFieldError"));
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->setWordWrap(true);
  error_->setContentsMargins(12, 4, 0, 0);  // with the column's spacing, 8 below the input
  QFont small = error_->font();
  small.setPixelSize(12);
  error_->setFont(small);
  const QColor errorColour = theme ? theme->toolkit().error : ToolkitTheme::light().error;
  error_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(errorColour.name()));
  column->addWidget(error_);
  setErrorText(options_.errorText);

  if (options_.suffixIcon) setSuffixIcon(options_.suffixIcon);
  applyObscuring();
  setMaxLength(options_.maxLength);
  syncFromController();

  connect(input_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!syncing_) onUserEdit(text);
  });
  connect(input_, &QLineEdit::selectionChanged, this, [this] {
    if (syncing_ || !controller_) return;
    const int start = input_->hasSelectedText() ? input_->selectionStart() : input_->cursorPosition();
    controller_->setSelection(start, start + static_cast<int>(input_->selectedText().size()));
  });
  connect(input_, &QLineEdit::cursorPositionChanged, this, [this](int, int position) {
    if (syncing_ || !controller_ || input_->hasSelectedText()) return;
    controller_->setSelection(position, position);
  });
  connect(&controller, &TextController::changed, this, [this] { syncFromController(); });
}

void DialogTextField::setErrorText(const std::optional<QString>& error) {
  options_.errorText = error;
  error_->setText(error.value_or(QString()));
  error_->setVisible(error.has_value());
}

void DialogTextField::setObscureText(bool obscure) {
  options_.obscureText = obscure;
  applyObscuring();
}

void DialogTextField::setSuffixIcon(QAction* action) {
  if (suffix_ && suffix_ != action) {
    input_->removeAction(suffix_);
    suffix_->deleteLater();
  }
  suffix_ = action;
  options_.suffixIcon = action;
  if (action) {
    action->setParent(input_);
    input_->addAction(action, QLineEdit::TrailingPosition);
  }
}

void DialogTextField::setMaxLength(std::optional<int> maxLength) {
  options_.maxLength = maxLength;
  // The line edit's own limit has a floor of 0 and a default of 32767; the edit path cuts as well.
  input_->setMaxLength(maxLength ? std::max(0, *maxLength) : 32767);
}

void DialogTextField::applyObscuring() {
  input_->setEchoMode(options_.obscureText ? QLineEdit::Password : QLineEdit::Normal);
  input_->setInputMethodHints(hintsOf(options_.keyboardType, options_.obscureText));
}

void DialogTextField::onUserEdit(const QString& edited) {
  if (!controller_) return;
  QString text = edited;
  for (const InputFilter& filter : options_.inputFormatters) {
    if (filter) text = filter(text);
  }
  if (options_.maxLength) text.truncate(std::max(0, *options_.maxLength));
  int cursor = input_->cursorPosition();
  if (text != edited) {
    // What the filters dropped before the caret moves it back.
    cursor = std::clamp(cursor - static_cast<int>(edited.size() - text.size()), 0, static_cast<int>(text.size()));
    syncing_ = true;
    input_->setText(text);
    input_->setCursorPosition(cursor);
    syncing_ = false;
  }
  controller_->setValue(text, cursor, cursor);
}

void DialogTextField::syncFromController() {
  if (!controller_) return;
  syncing_ = true;
  if (input_->text() != controller_->text()) input_->setText(controller_->text());
  const int start = controller_->selectionStart(), end = controller_->selectionEnd();
  if (start == end) {
    if (input_->cursorPosition() != start || input_->hasSelectedText()) input_->setCursorPosition(start);
  } else if (input_->selectionStart() != std::min(start, end) ||
             input_->selectedText().size() != std::abs(end - start)) {
    input_->setSelection(start, end - start);
  }
  syncing_ = false;
}

void DialogTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  input_->setFocus(Qt::OtherFocusReason);
}

}  // namespace kestrine::ui::dialog
