#include "models/flows/flow_clock.h"

#include <QDateTime>

#include <qcoro/qcorotimer.h>

#include "generated_bridge/bridge_errors.h"

namespace kestrine::models {

QCoro::Task<> SystemFlowClock::sleep(std::chrono::milliseconds duration) {
  auto wait = QCoro::sleepFor(duration);
  co_await std::move(wait);
}

qint64 SystemFlowClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

QString errorText(const std::exception& error) {
  if (const auto* core = dynamic_cast<const bridge::CoreCallError*>(&error)) return core->message();
  if (const auto* bridge = dynamic_cast<const bridge::BridgeError*>(&error)) return bridge->text();
  return QString::fromUtf8(error.what());
}

}  // namespace kestrine::models
