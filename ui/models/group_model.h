// The device groups of the account as far as a window's start needs them: the cache read back once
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

class GroupModel : public QObject, public AccountDataModel {
  Q_OBJECT

 public:
  explicit GroupModel(PlatformFFI& ffi, model::FFI* bundle = nullptr, QObject* parent = nullptr);

  QCoro::Task<void> loadCache();
  QCoro::Task<void> reset() override;
  // Nothing yet: the account's pulls come with the server requests of this model.
  QCoro::Task<void> pullAccountData() override { co_return; }

  const std::optional<models::GroupCache>& groups() const { return groups_; }
  bool pulling = false;
  model::FFI* bundle() const;

 signals:
  void groupsChanged();

 private:
  PlatformFFI& ffi_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  bool cacheRead_ = false;
  std::optional<models::GroupCache> groups_;
};

}  // namespace kestrine::ui
