/*
 * Turns reply texts into values, with a different way of failing for each kind of caller. The map
 * and list decoders throw AbRequestError, the record readers return an unexpected text, and the
 * action decoder returns the error text itself, where empty means success. The single-sign-on
 * answer has its member types checked here before models::decodeSsoState reads the same text
 * again.
 */
#include "models/account_replies.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrine::ui {

namespace {

// The message of a body that is not the JSON asked for: the body itself when short, else the
// parser's reason.
[[noreturn]] void raiseUndecodable(const QString& body, int status, const QString& parseError) {
  // A body of 127 UTF-16 units is still shown as it is; an empty one, or one of 128, gives way to
  // the parser's reason.
  const QString message = !body.isEmpty() && body.size() < 128 ? body : parseError;
  if (status == 200) throw AbRequestError(message, status);
  throw AbRequestError(QStringLiteral("HTTP %1, %2").arg(status).arg(message), status);
}

// A reply member as the user sees it: a text as it is, anything else as compact JSON.
QString accountReplyText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  return models::json::compact(v);
}

// A key present with the wrong type makes the whole answer unusable.
bool ssoReplyWellFormed(const QJsonObject& o) {
  // These two may be absent but not null, while the three keys below may be either.
  for (const char* key : {"state_msg", "failed_msg"}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isString()) return false;
  }
  const QJsonValue url = o.value(QLatin1String("url"));
  if (!url.isUndefined() && !url.isNull() && !url.isString()) return false;
  const QJsonValue launched = o.value(QLatin1String("url_launched"));
  if (!launched.isUndefined() && !launched.isNull() && !launched.isBool()) return false;
  const QJsonValue body = o.value(QLatin1String("auth_body"));
  return body.isUndefined() || body.isNull() || body.isObject();
}

}  // namespace

models::Decoded<AbProfile> AbProfile::fromJson(const QJsonObject& o) {
  AbProfile p;
  // Pairs each key with the member it fills. An absent or null key leaves that member empty; any
  // other type than text rejects the profile.
  for (auto [key, field] : {std::pair{"guid", &p.guid}, {"name", &p.name}, {"owner", &p.owner}}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) continue;
    if (!v.isString()) return tl::unexpected(QStringLiteral("profile: \"%1\" is not a text").arg(QLatin1String(key)));
    *field = v.toString();
  }
  const QJsonValue note = o.value(QStringLiteral("note"));
  // Only the type is checked here; the value is not stored in the profile.
  if (!note.isUndefined() && !note.isNull() && !note.isString()) {
    return tl::unexpected(QStringLiteral("profile: \"note\" is not a text"));
  }
  // An explicit null is kept as a JSON null, so it stays distinct from an absent key, which leaves
  // the optional empty.
  if (o.contains(QStringLiteral("info"))) p.info = o.value(QStringLiteral("info"));
  const QJsonValue rule = o.value(QStringLiteral("rule"));
  if (!rule.isUndefined() && !rule.isNull()) {
    const auto n = models::json::integer(rule);
    if (!n) return tl::unexpected(QStringLiteral("profile: \"rule\" is not an integer"));
    p.rule = int(*n);
  }
  return p;
}

models::Decoded<AbTag> AbTag::fromJson(const QJsonObject& o) {
  AbTag t;
  const QJsonValue name = o.value(QStringLiteral("name"));
  if (!name.isUndefined() && !name.isNull()) {
    if (!name.isString()) return tl::unexpected(QStringLiteral("tag: \"name\" is not a text"));
    t.name = name.toString();
  }
  // Unlike the name, the color is required: a tag with only a name is rejected.
  const auto color = models::json::integer(o.value(QStringLiteral("color")));
  if (!color) return tl::unexpected(QStringLiteral("tag: \"color\" is missing or not an integer"));
  // The conversion wraps modulo 2^32, so -1 becomes 4294967295.
  t.color = quint32(*color);
  return t;
}

QJsonObject _jsonDecodeRespMap(const QString& body, int status) {
  const auto parsed = models::json::parseObject(body);
  // raiseUndecodable does not return, so the dereference below is reached only with a parsed
  // object.
  if (!parsed) raiseUndecodable(body, status, parsed.error());
  return *parsed;
}

QJsonArray _jsonDecodeRespList(const QString& body, int status) {
  const auto parsed = models::json::parseArray(body);
  if (!parsed) raiseUndecodable(body, status, parsed.error());
  return *parsed;
}

// Tries the "error" member first, then falls back to status and body. {"error":"denied"} gives
// "denied", status 500 with "oops" gives "HTTP 500, oops", and status 200 with the plain body "ok"
// gives "ok", which callers read as an error.
QString _jsonDecodeActionResp(const utils::HttpResponse& response) {
  const QString body = utils::decodeHttpResponse(response);
  if (response.statusCode == 200 && body.isEmpty()) return {};
  QString text;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error == QJsonParseError::NoError && doc.isObject()) {
    const QJsonValue e = doc.object().value(QStringLiteral("error"));
    // A reply object without "error" reads as the text "null": an error.
    text = e.isUndefined() || e.isNull() ? QStringLiteral("null") : accountReplyText(e);
  }
  // An empty "error" text would read as success, so it falls through and the body itself becomes
  // the error.
  if (!text.isEmpty()) return text;
  if (response.statusCode != 200) text = QStringLiteral("HTTP %1").arg(response.statusCode);
  if (!body.isEmpty()) {
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += body;
  }
  return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

std::optional<models::SsoState> decodeSsoQueryReply(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  // Malformed text leaves a null document, so isObject() rejects it as well.
  if (!doc.isObject() || !ssoReplyWellFormed(doc.object())) return std::nullopt;
  return models::decodeSsoState(text);
}

}  // namespace kestrine::ui
