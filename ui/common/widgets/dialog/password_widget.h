// A password input: a dialog text field with a lock before the text and an eye after it. The
// text shows as "•" until the eye is pressed; pressing it again hides it, the text kept.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "common/widgets/dialog/dialog_text_field.h"

namespace kestrine::ui::dialog {

using Translator = std::function<QString(const QString&)>;

inline constexpr int kFocusDelayMs = 50;

class PasswordWidget : public QWidget {
 public:
  struct Options {
    bool autoFocus = false;
    std::optional<QString> hint;   // none: "Enter your password"; an empty text shows no hint
    std::optional<QString> errorText;
    std::optional<QString> title;  // none: "Password"
    std::optional<int> maxLength;  // none: no limit
  };
  PasswordWidget(TextController& controller, Options options, Translator tr, MyTheme* theme = nullptr,
                 QWidget* parent = nullptr);
  ~PasswordWidget() override;

  bool visible() const { return visible_; }
  // What the eye does.
  void toggleVisible();
  void setErrorText(const std::optional<QString>& error) { field_->setErrorText(error); }

  DialogTextField* field() const { return field_; }
  QAction* eye() const { return field_->suffixAction(); }
  const QTimer& focusTimer() const { return focusTimer_; }

 private:
  void refreshEye();

  DialogTextField* field_;
  bool visible_ = false;
  QTimer focusTimer_;
};

}  // namespace kestrine::ui::dialog
