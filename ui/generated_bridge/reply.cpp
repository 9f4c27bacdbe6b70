#include "generated_bridge/reply.h"

#include "generated_bridge/bridge_errors.h"

namespace kestrine::bridge {

namespace {

Reply failure(std::exception_ptr error) { return Reply{Reply::Kind::Failure, {}, std::move(error)}; }

Reply formatFailure(const QString& text) { return failure(std::make_exception_ptr(ReplyFormatError(text))); }

}  // namespace

Reply interpretReply(const PortMessage& message) {
  if (!message.readError.isEmpty()) return formatFailure(message.readError);
  const CoreValue& raw = message.value;
  if (!raw.isArray()) {
    return formatFailure(QStringLiteral("Expected List, got ") + raw.kindName() + QStringLiteral(": ") + raw.toString());
  }
  const auto& a = raw.toArray();
  const CoreValue action = a.empty() ? CoreValue() : a[0];
  const auto unsupported = [&] {
    return formatFailure(QStringLiteral("Unsupported message, action=") + action.toString() + QStringLiteral(" raw=") +
                         raw.toString());
  };
  if (!action.isInt()) return unsupported();
  switch (action.toInt()) {
    case 0:
      if (a.size() < 2) return formatFailure(QStringLiteral("Reply without a value: ") + raw.toString());
      return Reply{Reply::Kind::Value, a[1], nullptr};
    case 1: {
      if (a.size() < 3 || !a[1].isText() || !a[2].isText()) {
        return formatFailure(QStringLiteral("Error reply without a code and a message: ") + raw.toString());
      }
      std::optional<CoreValue> details;
      if (a.size() > 3 && !a[3].isNull()) details = a[3];
      return failure(std::make_exception_ptr(CoreCallError(a[1].toText(), a[2].toText(), std::move(details))));
    }
    case 2:
      return Reply{Reply::Kind::Closed, {}, nullptr};
    default:
      return unsupported();
  }
}

}  // namespace kestrine::bridge
