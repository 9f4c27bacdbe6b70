// Errors of the core bridge. Synchronous calls throw them; asynchronous calls fail their task
// with them; streams hand them to the subscriber's error handler.
#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include "generated_bridge/core_value.h"

namespace kestrine::bridge {

class BridgeError : public std::runtime_error {
 public:
  explicit BridgeError(const QString& message);
  QString text() const { return QString::fromUtf8(what()); }
};

// A core symbol the process lacks; the entry point stays unbound and is looked up again next time.
class SymbolLookupError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// A reply or value whose shape is not what the call expects.
class ReplyFormatError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// An asynchronous call whose port was closed by the core instead of answered.
class StreamClosedError : public BridgeError {
 public:
  StreamClosedError();
};

// An asynchronous call of an instance that went before the core answered it.
class CallAbandonedError : public BridgeError {
 public:
  CallAbandonedError();
};

// A second binding in one UI instance.
class BindingError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// A failed core call.
class CoreCallError : public BridgeError {
 public:
  CoreCallError(QString code, QString message, std::optional<CoreValue> details = std::nullopt);

  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const std::optional<CoreValue>& details() const { return details_; }

  // "code, message, details"
  static QString textOf(const QString& code, const QString& message, const std::optional<CoreValue>& details);

 private:
  QString code_;
  QString message_;
  std::optional<CoreValue> details_;
};

}  // namespace kestrine::bridge
