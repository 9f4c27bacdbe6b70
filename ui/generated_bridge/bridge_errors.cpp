#include "generated_bridge/bridge_errors.h"

namespace kestrine::bridge {

BridgeError::BridgeError(const QString& message) : std::runtime_error(message.toStdString()) {}

StreamClosedError::StreamClosedError() : BridgeError(QStringLiteral("Stream closed")) {}

CallAbandonedError::CallAbandonedError() : BridgeError(QStringLiteral("The window went before the core answered")) {}

CoreCallError::CoreCallError(QString code, QString message, std::optional<CoreValue> details)
    : BridgeError(textOf(code, message, details)),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

QString CoreCallError::textOf(const QString& code, const QString& message,
                              const std::optional<CoreValue>& details) {
  return code + QStringLiteral(", ") + message + QStringLiteral(", ") +
         (details ? details->toString() : QStringLiteral("null"));
}

}  // namespace kestrine::bridge
