// The labelled single-line input of every dialog: title above, hint inside, help text and the
// error line below. It edits the caller's controller and keeps no state of its own; what the
// caller changes later (error, obscuring, suffix) it sets again, as a rebuild would.
//
// Nothing typed into it is ever logged.
#pragma once

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "common/widgets/dialog/code_field_logic.h"
#include "common/widgets/dialog/text_controller.h"

namespace kestrine::ui {
class MyTheme;
}

namespace kestrine::ui::dialog {

// The kind of input offered, as input-method hints.
enum class InputKind { text, number, visiblePassword };

// The obscuring character of hidden texts.
inline constexpr char16_t kObscuringCharacter = u'\u2022';
inline constexpr int kHelperMaxLines = 8;

struct DialogTextFieldOptions {
  QString title;  // shown unchanged: callers translate it
  std::optional<QString> errorText;
  std::optional<QString> hintText;
  std::optional<QString> helperText;
  QIcon prefixIcon;       // none when null
  QAction* suffixIcon = nullptr;  // a trailing button; the field takes it over
  bool obscureText = false;
  InputKind keyboardType = InputKind::text;
  QList<InputFilter> inputFormatters;
  std::optional<int> maxLength;
};

class DialogTextField : public QWidget {
 public:
  // `theme` gives the error colour; the light theme's without one.
  DialogTextField(TextController& controller, DialogTextFieldOptions options, MyTheme* theme = nullptr,
                  QWidget* parent = nullptr);

  void setErrorText(const std::optional<QString>& error);
  void setObscureText(bool obscure);
  void setSuffixIcon(QAction* action);
  void setMaxLength(std::optional<int> maxLength);

  QLineEdit* input() const { return input_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* helperLabel() const { return helper_; }
  QLabel* errorLabel() const { return error_; }  // hidden without an error
  QAction* suffixAction() const { return suffix_; }
  QAction* prefixAction() const { return prefix_; }
  const DialogTextFieldOptions& options() const { return options_; }
  TextController& controller() const { return *controller_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void onUserEdit(const QString& edited);
  void syncFromController();
  void applyObscuring();

  QPointer<TextController> controller_;
  DialogTextFieldOptions options_;
  QLabel* title_;
  QLineEdit* input_;
  QLabel* helper_;
  QLabel* error_;
  QAction* prefix_ = nullptr;
  QAction* suffix_ = nullptr;
  bool syncing_ = false;  // the field itself is writing the line edit
};

}  // namespace kestrine::ui::dialog
