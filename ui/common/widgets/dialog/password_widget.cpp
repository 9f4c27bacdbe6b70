#include "common/widgets/dialog/password_widget.h"

#include <QVBoxLayout>

#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"

namespace kestrine::ui::dialog {

PasswordWidget::PasswordWidget(TextController& controller, Options options, Translator tr, MyTheme* theme,
                               QWidget* parent)
    : QWidget(parent) {
  auto t = [&tr](const QString& key) { return tr ? tr(key) : key; };
  DialogTextFieldOptions o;
  o.title = t(options.title.value_or(QStringLiteral("Password")));
  const QString hint = options.hint.value_or(QStringLiteral("Enter your password"));
  if (!hint.isEmpty()) o.hintText = t(hint);
  o.errorText = options.errorText;
  o.prefixIcon = QIcon(svgColor(icons::lockOutline, QSize(20, 20), ToolkitTheme::light().text));
  o.obscureText = true;
  o.maxLength = options.maxLength;
  auto* eye = new QAction(this);
  eye->setObjectName(QStringLiteral("passwordEye"));
  o.suffixIcon = eye;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  field_ = new DialogTextField(controller, std::move(o), theme, this);
  column->addWidget(field_);
  connect(eye, &QAction::triggered, this, [this] { toggleVisible(); });
  refreshEye();

  focusTimer_.setSingleShot(true);
  focusTimer_.setInterval(kFocusDelayMs);
  // Not into a field whose dialog was answered and closed meanwhile: the window's keyboard would
  // stay on it instead of going back where it was.
  connect(&focusTimer_, &QTimer::timeout, this, [this] {
    if (field_->input()->isVisible()) field_->input()->setFocus(Qt::OtherFocusReason);
  });
  if (options.autoFocus) focusTimer_.start();
}

PasswordWidget::~PasswordWidget() {
  focusTimer_.stop();
  field_->input()->clearFocus();
}

void PasswordWidget::toggleVisible() {
  visible_ = !visible_;
  field_->setObscureText(!visible_);
  refreshEye();
}

void PasswordWidget::refreshEye() {
  // The light theme's primary colour in both themes.
  const QColor tint = ToolkitTheme::light().accent;
  eye()->setIcon(QIcon(svgColor(visible_ ? icons::eye : icons::eyeOff, QSize(20, 20), tint)));
  eye()->setProperty("shown", visible_);
}

}  // namespace kestrine::ui::dialog
