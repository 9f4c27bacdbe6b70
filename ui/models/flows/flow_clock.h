// The clock the multi-step flows wait on. Production waits on the Qt event loop; tests inject a
// clock that records every wait and answers at once, so a scenario runs in no real time and its
// timing is asserted exactly.
#pragma once

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>

#include <QString>

#include "models/json_read.h"

namespace kestrine::models {

class FlowClock {
 public:
  virtual ~FlowClock() = default;
  // Resumes the caller on its own event loop after `duration`; never a nested event loop.
  virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
  // Wall-clock time in whole milliseconds since 1970-01-01 UTC.
  virtual qint64 nowMs() const = 0;
};

class SystemFlowClock final : public FlowClock {
 public:
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
  qint64 nowMs() const override;
};

// Asked between the steps of a flow that the user can abandon (a dialog closed, a mode left).
using StillWanted = std::function<bool()>;
inline bool wanted(const StillWanted& stillWanted) { return !stillWanted || stillWanted(); }

// The text a failed call shows: the core's message for a core error, else the error's text.
QString errorText(const std::exception& error);

// Awaits a call and answers its value or its error text. GCC 12 wants named co_await operands:
//   auto call = tryCall(impl.mainGetFav());
//   auto favs = co_await std::move(call);
template <typename T>
QCoro::Task<Decoded<T>> tryCall(QCoro::Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return Decoded<T>();
    } else {
      co_return Decoded<T>(co_await std::move(task));
    }
  } catch (const std::exception& e) {
    co_return Decoded<T>(tl::unexpect, errorText(e));
  }
}

}  // namespace kestrine::models
