#include "common/widgets/toolbar/toolbar_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "generated_bridge/kestrine_impl.h"

namespace kestrine::ui::desktop {
namespace {
const QString kStateKey = QStringLiteral("remoteMenubarState");
}

ToolbarState::ToolbarState(bridge::KestrineImpl& core, QObject* parent) : QObject(parent), core_(core) {
  const QString text = core_.getLocalOvrinOption(kStateKey);
  if (text.isEmpty()) return;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  QString failure;
  if (error.error != QJsonParseError::NoError) {
    failure = error.errorString();
  } else if (doc.isObject()) {
    const QJsonValue v = doc.object().value(QStringLiteral("pin"));
    if (v.isBool()) pin.set(v.toBool());
    else if (!v.isUndefined()) failure = QStringLiteral("\"pin\" is not a bool");
  }
  if (!failure.isEmpty()) qDebug().noquote() << "Failed to decode toolbar state " + failure;
}

QCoro::Task<void> ToolbarState::init(bridge::SessionId sessionId) {
  if (initialized.value() || loading_) co_return;
  loading_ = true;
  QPointer<ToolbarState> self(this);
  auto collapseRead = core_.sessionGetToggleOption(sessionId, QStringLiteral("collapse_toolbar"));
  auto hideRead = core_.sessionGetToggleOption(sessionId, QStringLiteral("hide-toolbar"));
  std::optional<bool> c, h;
  try {
    c = co_await std::move(collapseRead);
    h = co_await std::move(hideRead);
  } catch (...) {
    if (self) {
      loading_ = false;
      initialized.set(true);
    }
    throw;
  }
  if (!self) co_return;
  collapse.set(c.value_or(false));
  hide.set(h.value_or(false));
  loading_ = false;
  initialized.set(true);
}

QCoro::Task<void> ToolbarState::switchPin() {
  pin.set(!pin.value());
  const QString text = QString::fromUtf8(
      QJsonDocument(QJsonObject{{QStringLiteral("pin"), pin.value()}}).toJson(QJsonDocument::Compact));
  auto stateWrite = core_.setLocalOvrinOption(kStateKey, text);
  co_await std::move(stateWrite);
}

void ToolbarState::switchCollapse(const bridge::SessionId& sessionId) {
  core_.sessionToggleOption(sessionId, QStringLiteral("collapse_toolbar"));
  collapse.set(!collapse.value());
}

void ToolbarState::switchHide(const bridge::SessionId& sessionId) {
  core_.sessionToggleOption(sessionId, QStringLiteral("hide-toolbar"));
  hide.set(!hide.value());
}

}  // namespace kestrine::ui::desktop
