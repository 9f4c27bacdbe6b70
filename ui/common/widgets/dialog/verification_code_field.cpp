#include "common/widgets/dialog/verification_code_field.h"

#include <QVBoxLayout>

#include "common/widgets/dialog/password_widget.h"

namespace kestrine::ui::dialog {

DialogVerificationCodeField::DialogVerificationCodeField(TextController& controller, Options options, MyTheme* theme,
                                                         QWidget* parent)
    : QWidget(parent), controller_(&controller), options_(std::move(options)) {
  DialogTextFieldOptions o;
  o.title = options_.label;
  o.helperText = options_.helpText;
  o.keyboardType = options_.keyboardType;
  o.inputFormatters = options_.inputFormatters;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  field_ = new DialogTextField(controller, std::move(o), theme, this);
  column->addWidget(field_);
  rebuild();

  focusTimer_.setSingleShot(true);
  focusTimer_.setInterval(kFocusDelayMs);
  // Not into a field whose dialog was answered and closed meanwhile.
  connect(&focusTimer_, &QTimer::timeout, this, [this] {
    if (field_->input()->isVisible()) field_->input()->setFocus(Qt::OtherFocusReason);
  });
  focusTimer_.start();
  connect(&controller, &TextController::changed, this, [this] { onControllerChanged(); });
}

DialogVerificationCodeField::~DialogVerificationCodeField() {
  focusTimer_.stop();
  field_->input()->clearFocus();
}

void DialogVerificationCodeField::setErrorText(const std::optional<QString>& callerError) {
  options_.errorText = callerError;
  rebuild();
}

void DialogVerificationCodeField::rebuild() { field_->setErrorText(options_.errorText ? options_.errorText : ownError_); }

void DialogVerificationCodeField::onControllerChanged() {
  if (!controller_ || !trimmedTextChanged(controller_->text(), lastSeen_)) return;
  // Remembered before the handler runs: a handler that edits the text (or closes the dialog) must
  // not leave an older text behind as the last one seen.
  lastSeen_ = controller_->text().trimmed();
  if (options_.onChanged) options_.onChanged([this] { rebuild(); }, ownError_);
}

ValidationField::ValidationField(TextController& controller, QString message, std::function<void()> onCodeChanged,
                                 std::function<void()> readyCallback, QWidget* parent)
    : QWidget(parent),
      controller_(&controller),
      message_(std::move(message)),
      onCodeChanged_(std::move(onCodeChanged)),
      readyCallback_(std::move(readyCallback)) {}

void ValidationField::build(DialogVerificationCodeField::Options options, MyTheme* theme) {
  options.onChanged = [this](const std::function<void()>& rebuild, std::optional<QString>& ownError) {
    onChanged(rebuild, ownError);
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  code_ = new DialogVerificationCodeField(*controller_, std::move(options), theme, this);
  column->addWidget(code_);
}

void ValidationField::onChanged(const std::function<void()>& rebuild, std::optional<QString>& ownError) {
  if (onCodeChanged_) onCodeChanged_();
  const CodeFieldStep next = step(ownError);
  ownError = next.error;
  if (next.rebuild) rebuild();
  if (next.ready && readyCallback_) readyCallback_();
}

Dialog2FaField::Dialog2FaField(TextController& controller, std::function<void()> onCodeChanged, Options options,
                               Translator tr, MyTheme* theme, QWidget* parent)
    : ValidationField(controller, tr ? tr(k2FaCodeMessage) : k2FaCodeMessage, std::move(onCodeChanged),
                      std::move(options.readyCallback), parent) {
  DialogVerificationCodeField::Options o;
  o.label = options.title ? *options.title : (tr ? tr(QStringLiteral("2FA code")) : QStringLiteral("2FA code"));
  o.errorText = options.errorText;
  o.keyboardType = InputKind::number;
  o.inputFormatters = {digitsOnlyFilter()};
  build(std::move(o), theme);
}

CodeFieldStep Dialog2FaField::step(const std::optional<QString>& ownError) const {
  return twoFaStep(text(), ownError, message());
}

DialogEmailCodeField::DialogEmailCodeField(TextController& controller, std::optional<QString> errorText,
                                           std::function<void()> onCodeChanged, std::function<void()> readyCallback,
                                           Translator tr, MyTheme* theme, QWidget* parent)
    : ValidationField(controller, tr ? tr(kEmailCodeMessage) : kEmailCodeMessage, std::move(onCodeChanged),
                      std::move(readyCallback), parent) {
  auto t = [&tr](const QString& key) { return tr ? tr(key) : key; };
  DialogVerificationCodeField::Options o;
  o.label = t(QStringLiteral("Verification code"));
  o.helpText = t(QStringLiteral("verification_tip"));
  o.errorText = std::move(errorText);
  o.keyboardType = InputKind::visiblePassword;
  build(std::move(o), theme);
}

CodeFieldStep DialogEmailCodeField::step(const std::optional<QString>& ownError) const {
  return emailCodeStep(text(), ownError, message());
}

}  // namespace kestrine::ui::dialog
