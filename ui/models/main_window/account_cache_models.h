// The address books and device groups as far as a window's start needs them: the caches read back
// once at start, and the reset that clears them in the core.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

#include "models/global/peer_values.h"
#include "models/native_model.h"

namespace kestrine::ui {

class AbModel : public QObject {
  Q_OBJECT

 public:
  explicit AbModel(PlatformFFI& ffi, QObject* parent = nullptr) : QObject(parent), ffi_(ffi) {}

  // Once: the books from main_load_ab, when logged in and the cache is of the same login, and no
  // pull is running.
  QCoro::Task<void> loadCache();
  // Forgets the books and clears the core's cache.
  QCoro::Task<void> reset();

  const std::optional<models::AbCache>& books() const { return books_; }
  bool pulling = false;

 signals:
  void booksChanged();

 private:
  PlatformFFI& ffi_;
  bool cacheRead_ = false;
  std::optional<models::AbCache> books_;
};

class GroupModel : public QObject {
  Q_OBJECT

 public:
  explicit GroupModel(PlatformFFI& ffi, QObject* parent = nullptr) : QObject(parent), ffi_(ffi) {}

  QCoro::Task<void> loadCache();
  QCoro::Task<void> reset();

  const std::optional<models::GroupCache>& groups() const { return groups_; }
  bool pulling = false;

 signals:
  void groupsChanged();

 private:
  PlatformFFI& ffi_;
  bool cacheRead_ = false;
  std::optional<models::GroupCache> groups_;
};

}  // namespace kestrine::ui
