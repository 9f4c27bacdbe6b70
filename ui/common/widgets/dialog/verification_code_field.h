// The code inputs of the login, two-factor and unlock dialogs. A `DialogVerificationCodeField`
// watches its controller and runs its change handler only when the trimmed text changes; the two
// fields on top of it give it their handler: `Dialog2FaField` (six digits, letters filtered out)
// and `DialogEmailCodeField` (any six characters). Each keeps its own error, which the caller's
// error text replaces while the caller gives one.
//
// The codes are secrets: nothing here logs them.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "common/widgets/dialog/dialog_text_field.h"

namespace kestrine::ui::dialog {

using Translator = std::function<QString(const QString&)>;

class DialogVerificationCodeField : public QWidget {
 public:
  // Gets the field's rebuild and its own error, which it may change before rebuilding.
  using ChangeHandler = std::function<void(const std::function<void()>& rebuild, std::optional<QString>& ownError)>;
  struct Options {
    QString label;
    std::optional<QString> helpText;
    std::optional<QString> errorText;  // the caller's; none shows the field's own
    ChangeHandler onChanged;
    InputKind keyboardType = InputKind::text;
    QList<InputFilter> inputFormatters;
  };
  DialogVerificationCodeField(TextController& controller, Options options, MyTheme* theme = nullptr,
                              QWidget* parent = nullptr);
  ~DialogVerificationCodeField() override;

  void setErrorText(const std::optional<QString>& callerError);
  const std::optional<QString>& ownError() const { return ownError_; }
  const QString& lastSeen() const { return lastSeen_; }
  // Shows the caller's error, else the own one.
  void rebuild();

  DialogTextField* field() const { return field_; }
  const QTimer& focusTimer() const { return focusTimer_; }

 private:
  void onControllerChanged();

  QPointer<TextController> controller_;
  Options options_;
  DialogTextField* field_;
  std::optional<QString> ownError_;
  QString lastSeen_;
  QTimer focusTimer_;
};

// The base of the two code fields: the caller's controller, error, callbacks and the field's message.
class ValidationField : public QWidget {
 public:
  // The controller's text, untrimmed.
  QString text() const { return controller_ ? controller_->text() : QString(); }
  const QString& message() const { return message_; }
  void setErrorText(const std::optional<QString>& error) { code_->setErrorText(error); }
  DialogVerificationCodeField* codeField() const { return code_; }
  QLineEdit* input() const { return code_->field()->input(); }

 protected:
  ValidationField(TextController& controller, QString message, std::function<void()> onCodeChanged,
                  std::function<void()> readyCallback, QWidget* parent);
  // Makes the code field with this field's handler; called once by the derived constructor.
  void build(DialogVerificationCodeField::Options options, MyTheme* theme);
  virtual CodeFieldStep step(const std::optional<QString>& ownError) const = 0;

 private:
  void onChanged(const std::function<void()>& rebuild, std::optional<QString>& ownError);

  QPointer<TextController> controller_;
  QString message_;
  std::function<void()> onCodeChanged_, readyCallback_;
  DialogVerificationCodeField* code_ = nullptr;
};

class Dialog2FaField : public ValidationField {
 public:
  struct Options {
    std::optional<QString> title;  // none: "2FA code" translated; a given one is shown unchanged
    std::optional<QString> errorText;
    std::function<void()> readyCallback;  // optional
  };
  Dialog2FaField(TextController& controller, std::function<void()> onCodeChanged, Options options, Translator tr,
                 MyTheme* theme = nullptr, QWidget* parent = nullptr);
  bool isAllDigits() const { return dialog::isAllDigits(text()); }
  bool isReady() const { return is2FaReady(text()); }

 protected:
  CodeFieldStep step(const std::optional<QString>& ownError) const override;
};

class DialogEmailCodeField : public ValidationField {
 public:
  DialogEmailCodeField(TextController& controller, std::optional<QString> errorText,
                       std::function<void()> onCodeChanged, std::function<void()> readyCallback, Translator tr,
                       MyTheme* theme = nullptr, QWidget* parent = nullptr);

 protected:
  CodeFieldStep step(const std::optional<QString>& ownError) const override;
};

}  // namespace kestrine::ui::dialog
