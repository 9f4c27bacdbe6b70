#include "desktop/pages/connection_page/online_status_rules.h"

#include <climits>

#include "models/json_read.h"

namespace kestrine::ui::connection {

std::optional<ConnectStatusReply> decodeConnectStatus(const QString& text) {
  const auto object = models::json::parseObject(text);
  if (!object) return std::nullopt;
  const std::optional<qint64> num = models::json::integer(object->value(QLatin1String("status_num")));
  if (!num) return std::nullopt;
  ConnectStatusReply reply;
  reply.status = *num == 0 ? SvcStatus::connecting : *num == 1 ? SvcStatus::ready : SvcStatus::notReady;
  if (const auto count = models::json::integer(object->value(QLatin1String("video_conn_count")));
      count && *count >= INT_MIN && *count <= INT_MAX) {
    reply.videoConnCount = static_cast<int>(*count);
  }
  return reply;
}

StatusDisplay statusDisplay(bool serviceStopped, SvcStatus status, bool usingPublicServer, bool incomingOnly) {
  if (serviceStopped) return {QColor::fromRgba(kStatusOrange), QStringLiteral("Service is not running"), true, false};
  switch (status) {
    case SvcStatus::connecting:
      return {QColor::fromRgba(kStatusOrange), QStringLiteral("connecting_status"), false, false};
    case SvcStatus::ready:
      return {QColor::fromRgba(kStatusGreen), QStringLiteral("Ready"), false, usingPublicServer && !incomingOnly};
    case SvcStatus::notReady:
      break;
  }
  return {QColor::fromRgba(kStatusRed), QStringLiteral("not_ready_status"), false, false};
}

}  // namespace kestrine::ui::connection
