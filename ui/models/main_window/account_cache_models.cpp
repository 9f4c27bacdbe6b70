#include "models/main_window/account_cache_models.h"

#include <QLoggingCategory>

#include <exception>

#include "models/flows/peer_flows.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcAccountCache, "kestrine.ui.account_cache")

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
    qCWarning(lcAccountCache) << "clear ab:" << e.what();
  }
}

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
    qCWarning(lcAccountCache) << "clear group:" << e.what();
  }
}

}  // namespace kestrine::ui
