/*
 * Decodes one page of a paged reply into typed records, or into a fault holding the text to show.
 * The five page decoders all run through one template and differ in the record type, its reader,
 * whether records depend on "total", and the text for a member that is no object. accountPageHead
 * reads the same envelope but checks neither status nor records, so it can describe a page that
 * the decoders refuse. Nothing is kept between calls.
 */
#include "models/account_pages.h"

namespace kestrine::ui {

namespace {

// Every page's envelope; `decode` reads one record, `notObject` names a member that is no object.
template <class Record, class Decode>
DecodedAccountPage<Record> decodeAccountPage(const QString& body, int status, bool recordsNeedTotal,
                                             const QString& notObject, Decode decode) {
  const auto reply = models::json::parseObject(body);
  if (!reply) {
    // The body itself when short, else the parser's reason.
    const QString message = !body.isEmpty() && body.size() < 128 ? body : reply.error();
    // With status 200 the message stands alone; otherwise the status goes in front, so 502 with
    // the body "Bad Gateway" gives "HTTP 502, Bad Gateway".
    return tl::unexpected(AccountPageFault{status == 200 ? message : QStringLiteral("HTTP %1, %2").arg(status).arg(message)});
  }
  // Tested before the status, so a refusal sent with 403 shows the server's own text instead of
  // "HTTP 403". The key alone is enough: an "error" of null also fails the page.
  if (reply->contains(QStringLiteral("error"))) {
    const QJsonValue error = reply->value(QStringLiteral("error"));
    return tl::unexpected(AccountPageFault{error.isString() ? error.toString() : models::json::compact(error), true});
  }
  if (status != 200) return tl::unexpected(AccountPageFault{QStringLiteral("HTTP %1").arg(status)});
  AccountPage<Record> page;
  page.hasTotal = reply->contains(QStringLiteral("total"));
  if (page.hasTotal) page.total = models::json::integer(reply->value(QStringLiteral("total")));
  const QJsonValue data = reply->value(QStringLiteral("data"));
  // A missing or null "data" is an empty page, not a fault, and the total read above is kept.
  if (!data.isArray()) return page;
  const QJsonArray members = data.toArray();
  // Counted before the return below, so three members without a "total" give entries 3 and no
  // records.
  page.entries = members.size();
  if (recordsNeedTotal && !page.hasTotal) return page;
  page.records.reserve(members.size());
  for (const QJsonValue& member : members) {
    // One bad member fails the page and drops the records already decoded.
    if (!member.isObject()) return tl::unexpected(AccountPageFault{notObject});
    auto record = decode(member.toObject());
    if (!record) return tl::unexpected(AccountPageFault{record.error()});
    page.records.append(std::move(*record));
  }
  return page;
}

}  // namespace

AccountPageHead accountPageHead(const QString& body) {
  AccountPageHead head;
  const auto reply = models::json::parseObject(body);
  if (!reply) return head;
  head.hasTotal = reply->contains(QStringLiteral("total"));
  if (head.hasTotal) head.total = models::json::integer(reply->value(QStringLiteral("total")));
  const QJsonValue data = reply->value(QStringLiteral("data"));
  if (data.isArray()) head.entries = data.toArray().size();
  return head;
}

DecodedAccountPage<models::Peer> decodeAbPeerPage(const QString& body, int status) {
  return decodeAccountPage<models::Peer>(body, status, true, QStringLiteral("a peer is not an object"),
                                         [](const QJsonObject& o) { return models::decodePeer(o); });
}

DecodedAccountPage<AbProfile> decodeAbProfilePage(const QString& body, int status) {
  return decodeAccountPage<AbProfile>(body, status, true, QStringLiteral("a profile is not an object"),
                                      [](const QJsonObject& o) { return AbProfile::fromJson(o); });
}

DecodedAccountPage<DeviceGroupPayload> decodeDeviceGroupPage(const QString& body, int status) {
  // With false here, a page without "total" still yields its records, unlike the two book pages
  // above.
  return decodeAccountPage<DeviceGroupPayload>(body, status, false, QStringLiteral("an item is not an object"),
                                               [](const QJsonObject& o) { return DeviceGroupPayload::fromJson(o); });
}

DecodedAccountPage<UserPayload> decodeAccessibleUserPage(const QString& body, int status) {
  return decodeAccountPage<UserPayload>(body, status, false, QStringLiteral("an item is not an object"),
                                        [](const QJsonObject& o) { return UserPayload::fromJson(o); });
}

DecodedAccountPage<PeerPayload> decodeAccessiblePeerPage(const QString& body, int status) {
  return decodeAccountPage<PeerPayload>(body, status, false, QStringLiteral("an item is not an object"),
                                        [](const QJsonObject& o) { return PeerPayload::fromJson(o); });
}

}  // namespace kestrine::ui
