#include "desktop/pages/desktop_setting_page/settings_lock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "utils/connect.h"
#include "utils/option_helpers.h"
#include "models/shared_state.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/text_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/global_flows.h"
#include "ui_instance.h"

namespace kestrine::ui::settings {

Q_LOGGING_CATEGORY(lcSettingsLock, "kestrine.ui.settings.lock")

namespace {

using dialog::PasswordWidget;
using dialog::TextController;

void settingsLockRunDetached(QCoro::Task<void> task, const char* what) {
  [](QCoro::Task<void> t, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcSettingsLock) << w << "failed:" << e.what();
    }
  }(std::move(task), what);
}

// What the open PIN dialog holds; the stored PIN lives only here and is wiped when it closes.
struct PinCheck {
  QString pin;
  std::function<void()> onUnlock;
  UnlockBackoff* backoff = nullptr;
  utils::UiClock* clock = nullptr;
  bool checking = false;
  ~PinCheck() { pin.fill(QChar(u'\0')); }
};

QCoro::Task<void> checkTyped(std::shared_ptr<PinCheck> check, QString typed, QPointer<PasswordWidget> field,
                             QPointer<QPushButton> ok, DialogClose close, QString wrong) {
  check->checking = true;
  if (ok) ok->setEnabled(false);
  const qint64 wait = check->backoff->waitMs();
  if (wait > 0) {
    auto sleep = check->clock->sleep(std::chrono::milliseconds(wait));
    co_await std::move(sleep);
  }
  check->checking = false;
  if (!field) co_return;  // the dialog closed meanwhile
  if (ok) ok->setEnabled(true);
  const bool right = models::unlockPinMatches(typed.trimmed(), check->pin);
  typed.fill(QChar(u'\0'));
  if (right) {
    check->backoff->succeeded();
    if (check->onUnlock) check->onUnlock();
    close(QVariant());
    co_return;
  }
  check->backoff->failed();
  field->setErrorText(wrong);
}

}  // namespace

// ---- back-off -----------------------------------------------------------------------------

qint64 UnlockBackoff::waitMs() const {
  if (failures_ < kFreeTries) return 0;
  const int doublings = std::min(failures_ - kFreeTries, 20);
  return std::min(kFirstWaitMs << doublings, kLongestWaitMs);
}

void UnlockBackoff::failed() {
  if (failures_ < 1000) ++failures_;
}

UnlockBackoff& UnlockBackoff::of(SharedStateRegistry& states) {
  const QString tag = QStringLiteral("unlock-pin");
  if (UnlockBackoff* backoff = states.find<UnlockBackoff>(tag)) return *backoff;
  auto made = std::make_unique<UnlockBackoff>();
  UnlockBackoff& backoff = *made;
  states.put(tag, std::move(made));
  return backoff;
}

// ---- the PIN dialog -----------------------------------------------------------------------

void checkUnlockPinDialog(OverlayDialogManager& dialogs, const QString& pin, std::function<void()> onUnlock,
                          UnlockBackoff& backoff, utils::UiClock* clock) {
  auto check = std::make_shared<PinCheck>();
  check->pin = pin;
  check->onUnlock = std::move(onUnlock);
  check->backoff = &backoff;
  check->clock = clock ? clock : &utils::UiClock::system();
  auto shown = dialogs.show([&dialogs, check](DialogClose close, QWidget*) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("unlockPinContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* controller = new TextController(QString(), content);
    PasswordWidget::Options o;
    o.autoFocus = true;
    o.hint = QString();
    o.title = dialogs.translate(QStringLiteral("PIN"));
    auto* field = new PasswordWidget(*controller, std::move(o),
                                     [&dialogs](const QString& t) { return dialogs.translate(t); }, dialogs.theme(),
                                     content);
    field->setObjectName(QStringLiteral("unlockPinField"));
    // Room for the error line from the start, so "Wrong PIN" does not make the content scroll.
    QLabel* error = field->field()->errorLabel();
    QSizePolicy keep = error->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    error->setSizePolicy(keep);
    content->setMinimumWidth(380);
    column->addWidget(field);
    field->field()->errorLabel()->setText(QStringLiteral(" "));
    content->setMinimumHeight(content->sizeHint().height() + 16);
    QPointer<PasswordWidget> fieldRef(field);
    auto okRef = std::make_shared<QPointer<QPushButton>>();
    const QString wrong = dialogs.translate(QStringLiteral("Wrong PIN"));
    auto onSubmit = [check, controller, fieldRef, okRef, close, wrong] {
      if (check->checking) return;  // one try at a time
      settingsLockRunDetached(checkTyped(check, controller->text(), fieldRef, *okRef, close, wrong), "the PIN check");
    };
    auto onCancel = [close] { close(QVariant()); };
    QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("unlockPinCancel"));
    QPushButton* okButton = dialogButton(dialogs, QStringLiteral("OK"), onSubmit);
    okButton->setObjectName(QStringLiteral("unlockPinOk"));
    *okRef = okButton;
    CustomAlertDialog::Options frame;
    frame.content = content;
    frame.actions = {cancel, okButton};
    frame.contentMaxWidth = 500;
    frame.onSubmit = onSubmit;
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  Q_UNUSED(shown);
}

// ---- the lock card ------------------------------------------------------------------------

SettingsLockCard::SettingsLockCard(const SettingPageEnv& env, bool locked, const QString& label,
                                   std::function<void()> onUnlock, QWidget* parent)
    : QWidget(parent), env_(env), onUnlock_(std::move(onUnlock)) {
  setObjectName(QStringLiteral("settingsLockCard"));
  auto* layout = new QHBoxLayout(this);
  // The cards' own margins, so the button lines up with them.
  layout->setContentsMargins(20, 10, 24, 0);
  setMaximumWidth(540);
  setMinimumWidth(360);
  button_ = new QPushButton(env_.tr(label), this);
  button_->setObjectName(QStringLiteral("settingsLockButton"));
  button_->setIcon(QIcon(svgColor(dialog::icons::lockOutline, QSize(20, 20), Qt::white)));
  button_->setMinimumHeight(40);
  connect(button_, &QPushButton::clicked, this, [this] { press(); });
  layout->addWidget(button_, 1);
  // Unlocked, the card takes no space.
  setVisible(locked);
}

void SettingsLockCard::press() {
  if (!env_.instance) return;
  auto& core = env_.instance->ffi().bind();
  QString pin;
  bool pinAllowed = false;
  try {
    pin = core.mainGetUnlockPin();
    pinAllowed = !OptionHelpers(env_.instance->ffi()).isUnlockPinDisabled();
  } catch (const std::exception& e) {
    qCWarning(lcSettingsLock) << "reading the unlock PIN failed:" << e.what();
  }
  if (!pin.isEmpty() && pinAllowed && env_.dialogs) {
    checkUnlockPinDialog(*env_.dialogs, pin, onUnlock_, UnlockBackoff::of(env_.instance->states()), env_.clock);
    pin.fill(QChar(u'\0'));
    return;
  }
  settingsLockRunDetached(askAdministrator(), "the administrator check");
}

QCoro::Task<void> SettingsLockCard::askAdministrator() {
  QPointer<SettingsLockCard> self(this);
  auto ask = callMainCheckSuperUserPermission(env_.instance->ffi(), env_.showWindow);
  const bool granted = co_await std::move(ask);
  // Refused: the tab stays locked and nothing is said.
  if (self && granted && self->onUnlock_) self->onUnlock_();
}

}  // namespace kestrine::ui::settings
