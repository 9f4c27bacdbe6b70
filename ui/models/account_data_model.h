// A model holding account data that a login change pulls or clears (the books, the groups).
#pragma once

#include <qcoro/qcorotask.h>

namespace kestrine::ui {

class AccountDataModel {
 public:
  virtual ~AccountDataModel() = default;
  virtual QCoro::Task<void> pullAccountData() = 0;
  virtual QCoro::Task<void> reset() = 0;
};

}  // namespace kestrine::ui
