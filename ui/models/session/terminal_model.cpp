#include "terminal_model.h"

#include <chrono>

#include "file_values.h"
#include "session_log.h"

namespace kestrine::session {

using namespace std::chrono_literals;

namespace {
// Input and resizes are not awaited by the view; their failures are only logged.
QCoro::Task<> logFailure(QCoro::Task<void> call, QString prefix) {
  try {
    co_await std::move(call);
  } catch (const std::exception& e) {
    qCWarning(lcKestrineSession).noquote() << "[TerminalModel] " + prefix + QString::fromUtf8(e.what());
  }
}
}  // namespace

TerminalModel::TerminalModel(bridge::KestrineImpl& core, bridge::SessionId sid, int32_t terminalId, SessionClock& clock,
                             View view)
    : core_(core), sid_(std::move(sid)), id_(terminalId), clock_(clock), view_(std::move(view)) {}

QCoro::Task<> TerminalModel::open(uint32_t rows, uint32_t cols) {
  if (rows == 0 || cols == 0) {
    rows = 24;
    cols = 80;
  }
  try {
    auto call = withTimeout(clock_, core_.sessionOpenTerminal(sid_, id_, rows, cols), 5s);
    const auto done = co_await call;
    if (!done && view_.write) view_.write(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
  } catch (const std::exception& e) {
    qCWarning(lcKestrineSession).noquote()
        << "[TerminalModel] Error calling sessionOpenTerminal: " + QString::fromUtf8(e.what());
  }
}

void TerminalModel::send(const QString& data, bool buffered) {
  logFailure(core_.sessionSendTerminalInput(sid_, id_, data),
             buffered ? QStringLiteral("Error sending buffered input: ") : QStringLiteral("Error sending terminal input: "));
}

void TerminalModel::input(const QString& data) {
  if (closed_) return;
  if (!open_) {
    buffer_.append(data);
    return;
  }
  send(data, false);
}

void TerminalModel::resize(uint32_t rows, uint32_t cols) {
  if (closed_) return;
  logFailure(core_.sessionResizeTerminal(sid_, id_, rows, cols), QStringLiteral("Error resizing terminal: "));
}

void TerminalModel::handleEvent(const QJsonObject& event) {
  const auto id = intField(event, QStringLiteral("terminal_id"));
  if (!id || *id != id_) {
    qCInfo(lcKestrineSession).noquote()
        << "[TerminalModel] Ignoring event for terminal " +
               (id ? QString::number(*id) : event.value(QStringLiteral("terminal_id")).toVariant().toString()) +
               " (not mine)";
    return;
  }
  const QString type = event.value(QStringLiteral("type")).toString();
  if (type == QLatin1String("opened")) {
    if (open_ || closed_) return;
    open_ = true;
    const QStringList pending = std::exchange(buffer_, {});
    for (const QString& data : pending) send(data, true);
  } else if (type == QLatin1String("data")) {
    if (view_.write) view_.write(event.value(QStringLiteral("data")).toString());
  } else if (type == QLatin1String("closed") || type == QLatin1String("error")) {
    if (type == QLatin1String("error") && view_.write) {
      view_.write(event.value(QStringLiteral("message")).toString() + QStringLiteral("\r\n"));
    }
    open_ = false;
    closed_ = true;
    buffer_.clear();
    if (view_.closed) view_.closed();
  }
}

QCoro::Task<> TerminalModel::close() {
  if (open_) {
    try {
      auto call = withTimeout(clock_, core_.sessionCloseTerminal(sid_, id_), 3s);
      co_await call;
    } catch (const std::exception& e) {
      qCWarning(lcKestrineSession).noquote()
          << "[TerminalModel] Error calling sessionCloseTerminal: " + QString::fromUtf8(e.what());
    }
  }
  open_ = false;
  closed_ = true;
  buffer_.clear();
}

}  // namespace kestrine::session
