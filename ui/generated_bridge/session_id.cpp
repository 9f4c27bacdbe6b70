#include "generated_bridge/session_id.h"

namespace kestrine::bridge {

SessionId::SessionId(const QUuid& uuid) : uuid_(uuid), text_(uuid.toString(QUuid::WithoutBraces).toLower()) {}

SessionId SessionId::generate() { return SessionId(QUuid::createUuid()); }

std::optional<SessionId> SessionId::fromText(const QString& text) {
  // QUuid also reads braced forms; a session id is only ever the bare 36 characters.
  if (text.size() != 36) return std::nullopt;
  const QUuid uuid = QUuid::fromString(text);
  if (uuid.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
  return SessionId(uuid);
}

}  // namespace kestrine::bridge
