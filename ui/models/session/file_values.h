// Session events, deletion time limits, port-forward input and the audit connection type: what
// the session flows decode and check before any call.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "session_values.h"

namespace kestrine::session {

// A session event: the decoded JSON object of an EventToUI text.
std::optional<QJsonObject> decodeSessionEvent(const QString& text);
// A number that arrives as a JSON number or as decimal text.
std::optional<int64_t> intField(const QJsonObject& o, const QString& key);

// How long a recursive read for deletion or the empty-folder read may take.
std::chrono::milliseconds recursiveReadLimit(const QString& path);

// A checked port-forward row, or the reason nothing is sent.
struct PortForwardRule {
  int32_t localPort = 0;
  QString remoteHost;
  int32_t remotePort = 0;
};
std::variant<PortForwardRule, QString> checkPortForward(const QString& localPort, const QString& remoteHost,
                                                        const QString& remotePort);

// The audit lookup's connection type number.
int auditConnType(SessionKind kind, bool isRdp);
// The lookup URL: endpoint?id=..&session_id=..&conn_type=.. (values percent-encoded).
QString auditQueryUrl(const QString& endpoint, const QString& peerId, const QString& connSessionId, int connType);

}  // namespace kestrine::session
