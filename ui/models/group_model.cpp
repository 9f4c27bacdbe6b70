#include "models/group_model.h"

#include <QLoggingCategory>

#include <exception>

#include "models/flows/peer_flows.h"
#include "models/model/ffi.h"

namespace kestrine::ui {

GroupModel::GroupModel(PlatformFFI& ffi, model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), bundle_(bundle) {}

model::FFI* GroupModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

Q_LOGGING_CATEGORY(lcGroupModel, "kestrine.ui.group_model")

QCoro::Task<void> GroupModel::loadCache() {
  if (cacheRead_ || pulling || !ffi_.isBound()) co_return;
  cacheRead_ = true;
  auto load = models::loadGroupCache(ffi_.bind());
  auto cache = co_await std::move(load);
  if (!cache || pulling) co_return;
  groups_ = std::move(cache);
  emit groupsChanged();
}

QCoro::Task<void> GroupModel::reset() {
  groups_.reset();
  emit groupsChanged();
  try {
    auto clear = ffi_.bind().mainClearGroup();
    co_await std::move(clear);
  } catch (const std::exception& e) {
    qCWarning(lcGroupModel) << "clear group:" << e.what();
  }
}

}  // namespace kestrine::ui
