// The address books of the account as far as a window's start needs them: the cache read back once
// at start, and the reset that clears it in the core.
#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

#include "models/account_data_model.h"
#include "models/global/peer_values.h"
#include "models/native_model.h"

namespace kestrine::ui {

namespace model {
class FFI;
}

class AbModel : public QObject, public AccountDataModel {
  Q_OBJECT

 public:
  // `bundle` is the model bundle that owns the model, when one does.
  explicit AbModel(PlatformFFI& ffi, model::FFI* bundle = nullptr, QObject* parent = nullptr);

  // Once: the books from main_load_ab, when logged in and the cache is of the same login, and no
  // pull is running.
  QCoro::Task<void> loadCache();
  // Forgets the books and clears the core's cache.
  QCoro::Task<void> reset() override;
  // Nothing yet: the account's pulls come with the server requests of this model.
  QCoro::Task<void> pullAccountData() override { co_return; }

  // Stores the hash of a peer's password in the personal book; logged until the books are pulled.
  void changePersonalHashPassword(const QString& id, const QString& hash);

  const std::optional<models::AbCache>& books() const { return books_; }
  bool pulling = false;
  model::FFI* bundle() const;

 signals:
  void booksChanged();

 private:
  PlatformFFI& ffi_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  bool cacheRead_ = false;
  std::optional<models::AbCache> books_;
};

}  // namespace kestrine::ui
