#include "models/ab_model.h"

#include <QLoggingCategory>

#include <exception>

#include "models/flows/peer_flows.h"
#include "models/model/ffi.h"
#include "models/model/model_log.h"

namespace kestrine::ui {

AbModel::AbModel(PlatformFFI& ffi, model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), bundle_(bundle) {}

model::FFI* AbModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

Q_LOGGING_CATEGORY(lcAbModel, "kestrine.ui.ab_model")

QCoro::Task<void> AbModel::loadCache() {
  if (cacheRead_ || pulling || !ffi_.isBound()) co_return;
  cacheRead_ = true;
  auto load = models::loadAbCache(ffi_.bind());
  auto cache = co_await std::move(load);
  if (!cache || pulling) co_return;
  books_ = std::move(cache);
  emit booksChanged();
}

QCoro::Task<void> AbModel::reset() {
  books_.reset();
  emit booksChanged();
  try {
    auto clear = ffi_.bind().mainClearAb();
    co_await std::move(clear);
  } catch (const std::exception& e) {
    qCWarning(lcAbModel) << "clear ab:" << e.what();
  }
}

void AbModel::changePersonalHashPassword(const QString& id, const QString& hash) {
  // The hash is a secret of the peer: only its presence is logged.
  model::standinCall("AbModel.changePersonalHashPassword",
                     id + (hash.isEmpty() ? QStringLiteral(" (no hash)") : QStringLiteral(" (hash)")));
}

}  // namespace kestrine::ui
