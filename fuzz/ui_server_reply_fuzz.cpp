// Replies of the account and API servers as the UI reads them: the core's record of an HTTP reply
// ({"status_code", "headers", "body"}), the body as text, and the login and user records read
// from it. The first byte says whether the rest is the core's record or a body as it came from
// the direct route.
#include <cstddef>
#include <cstdint>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "models/qvbs/qvbs.h"
#include "utils/http_service.h"

namespace {

using namespace kestrine::ui;

size_t readBody(const QString& body) {
  size_t n = 0;
  const QJsonObject object = QJsonDocument::fromJson(body.toUtf8()).object();
  if (const auto login = LoginResponse::fromJson(object)) {
    n += login->accessToken.has_value() + login->user.has_value();
  }
  if (const auto user = UserPayload::fromJson(object)) {
    // The stored record of a user reads back as the same user.
    const auto again = UserPayload::fromJson(user->toJson());
    if (!again || again->name != user->name || again->status != user->status) __builtin_trap();
    n += static_cast<size_t>(user->displayNameOrName().size());
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  size_t n = 0;
  if (data[0] & 1) {
    utils::HttpResponse response;
    response.statusCode = 200;
    response.bodyBytes = QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    n += readBody(utils::decodeHttpResponse(response));
  } else {
    try {
      const utils::HttpResponse response = utils::parseCoreReply(text);
      if (response.bodyBytes != response.body.toUtf8()) __builtin_trap();
      n += static_cast<size_t>(response.headers.size()) + readBody(utils::decodeHttpResponse(response));
    } catch (const utils::HttpError& e) {
      n += static_cast<size_t>(e.text().size());
    }
  }
  if (n == static_cast<size_t>(-1)) __builtin_trap();
  return 0;
}
