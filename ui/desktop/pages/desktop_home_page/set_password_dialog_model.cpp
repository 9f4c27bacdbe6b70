#include "desktop/pages/desktop_home_page/set_password_dialog_model.h"

#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::home {

SetPasswordDialogModel::SetPasswordDialogModel(PlatformFFI& ffi, Translator tr, std::function<void()> notEmptyCallback)
    : ffi_(ffi), tr_(std::move(tr)), notEmptyCallback_(std::move(notEmptyCallback)) {
  if (!tr_) tr_ = [](const QString& t) { return t; };
  rules_ = custom_password::permanentPasswordRules(tr_);
}

QCoro::Task<std::unique_ptr<SetPasswordDialogModel>> SetPasswordDialogModel::open(PlatformFFI& ffi, Translator tr,
                                                                                std::function<void()> notEmptyCallback) {
  std::unique_ptr<SetPasswordDialogModel> m(new SetPasswordDialogModel(ffi, std::move(tr), std::move(notEmptyCallback)));
  auto readLocal = ffi.bind().mainGetCommon(QStringLiteral("local-permanent-password-set"));
  m->locallySet_ = (co_await std::move(readLocal)) == QLatin1String("true");
  auto readAny = ffi.bind().mainGetCommon(QStringLiteral("permanent-password-set"));
  const bool anySet = (co_await std::move(readAny)) == QLatin1String("true");
  m->presetInUse_ = anySet && !m->locallySet_;
  m->maxLength_ = ffi.bind().mainMaxEncryptLen();
  co_return m;
}

QString SetPasswordDialogModel::tip() const {
  if (locallySet_) return tr_(QStringLiteral("password-hidden-tip"));
  if (presetInUse_) return tr_(QStringLiteral("preset-password-in-use-tip"));
  return {};
}

void SetPasswordDialogModel::setPasswordText(const QString& text) {
  password_ = text;
  trimmed_.set(text.trimmed());
  passwordError_.clear();
  recomputeCanSubmit();
  emit changed();
}

void SetPasswordDialogModel::setConfirmationText(const QString& text) {
  confirmation_ = text;
  confirmationError_.clear();
  recomputeCanSubmit();
  emit changed();
}

void SetPasswordDialogModel::recomputeCanSubmit() {
  canSubmit_ = !password_.trimmed().isEmpty() || !confirmation_.trimmed().isEmpty();
}

QString SetPasswordDialogModel::prompt(const QString& what) const {
  return tr_(QStringLiteral("Prompt")) + QStringLiteral(": ") + what;
}

QCoro::Task<bool> SetPasswordDialogModel::submit() {
  if (!canSubmit_ || busy_) co_return false;
  passwordError_.clear();
  confirmationError_.clear();
  const QString password = password_.trimmed();
  if (!password.isEmpty()) {
    QStringList failing;
    for (const auto& rule : rules_) {
      if (!rule->validate(password)) failing << rule->name();
    }
    if (!failing.isEmpty()) {
      passwordError_ = prompt(failing.join(QStringLiteral(", ")));
      emit changed();
      co_return false;
    }
  }
  if (confirmation_.trimmed() != password) {
    confirmationError_ = prompt(tr_(QStringLiteral("The confirmation is not identical.")));
    emit changed();
    co_return false;
  }
  QPointer<SetPasswordDialogModel> self(this);
  busy_ = true;
  emit changed();
  auto store = ffi_.bind().mainSetPermanentPasswordWithResult(password);
  bool stored = false;
  try {
    stored = co_await std::move(store);
  } catch (const std::exception&) {
    stored = false;  // a failed call is shown as a refusal; the typed text stays
  }
  if (!self) co_return stored;
  busy_ = false;
  if (!stored) {
    passwordError_ = prompt(tr_(QStringLiteral("Failed")));
    emit changed();
    co_return false;
  }
  if (!password.isEmpty() && notEmptyCallback_) notEmptyCallback_();
  emit changed();
  co_return true;
}

QCoro::Task<bool> SetPasswordDialogModel::remove() {
  if (busy_) co_return false;
  passwordError_.clear();
  confirmationError_.clear();
  QPointer<SetPasswordDialogModel> self(this);
  busy_ = true;
  emit changed();
  auto store = ffi_.bind().mainSetPermanentPasswordWithResult(QString());
  bool stored = false;
  try {
    stored = co_await std::move(store);
  } catch (const std::exception&) {
    stored = false;  // a failed call is shown as a refusal; the typed text stays
  }
  if (!self) co_return stored;
  busy_ = false;
  if (!stored) passwordError_ = prompt(tr_(QStringLiteral("Failed")));
  emit changed();
  co_return stored;
}

}  // namespace kestrine::ui::home
