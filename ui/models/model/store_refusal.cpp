/*
 * Turns a refused settings write into at most one visible message per burst. The exception is
 * first filtered by storeRefusal, its reason is logged each time, and storeRefusalStartsBurst then
 * decides whether it is also shown. The burst state is a time stamp kept as a dynamic property on
 * the dialog manager, so callers that share a manager share one burst.
 */
#include "models/model/store_refusal.h"

#include <QLoggingCategory>
#include <QVariant>

#include "generated_bridge/bridge_errors.h"
#include "models/model/dialog_manager.h"
#include "utils/ui_clock.h"

Q_LOGGING_CATEGORY(lcStoreRefusal, "kestrine.ui.store")

namespace kestrine::ui {

namespace {
// The burst is the window's: kept on its dialog manager, which lives as long as the window.
constexpr const char* kStoreRefusalLastMs = "kestrineStoreRefusalLastMs";
}  // namespace

std::optional<QString> storeRefusal(const std::exception& e) {
  const auto* failed = dynamic_cast<const bridge::CoreCallError*>(&e);
  if (failed == nullptr || failed->code() != QLatin1String("STORE_REFUSED")) return std::nullopt;
  return failed->message();
}

bool storeRefusalStartsBurst(DialogManager* dialogs, const utils::UiClock& clock) {
  if (dialogs == nullptr) return true;
  const qint64 now = clock.nowMs();
  const QVariant last = dialogs->property(kStoreRefusalLastMs);
  // Stored before the decision and for suppressed refusals too, so the window slides: of refusals
  // at 0, 2000 and 4000 ms only the first is shown, since 4000 - 2000 is below 3000.
  dialogs->setProperty(kStoreRefusalLastMs, now);
  return !last.isValid() || now - last.toLongLong() >= kStoreRefusalBurst.count();
}

bool reportStoreRefusal(DialogManager* dialogs, const std::exception& e, const utils::UiClock& clock) {
  const std::optional<QString> reason = storeRefusal(e);
  if (!reason) return false;
  qCWarning(lcStoreRefusal).noquote() << *reason;
  // Without a dialog manager there is nowhere to put the toast, so the refusal is only logged.
  if (dialogs != nullptr && storeRefusalStartsBurst(dialogs, clock)) dialogs->showToast(*reason, ToastKind::error);
  return true;
}

bool reportStoreRefusal(DialogManager* dialogs, const std::exception& e) {
  return reportStoreRefusal(dialogs, e, utils::UiClock::system());
}

bool reportStoreRefusal(DialogManager* dialogs, const std::exception& e, const std::function<void(const QString&)>& show) {
  const std::optional<QString> reason = storeRefusal(e);
  if (!reason) return false;
  qCWarning(lcStoreRefusal).noquote() << *reason;
  // The burst check comes first, so the time is recorded even when `show` is empty. Without a
  // dialog manager each refusal is shown.
  if (storeRefusalStartsBurst(dialogs, utils::UiClock::system()) && show) show(*reason);
  return true;
}

}  // namespace kestrine::ui
