// Replies of the account server as the UI decodes them: the address book's profile, tag and peer
// lists and its action replies, the items of the device-group, user and peer lists, and the
// single-sign-on query's answer. The first byte picks the reply and the status it came with; the
// rest is the body (UTF-8).
#include <cstddef>
#include <cstdint>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "models/qvbs/qvbs.h"
#include "models/account_replies.h"
#include "models/global/peer_values.h"

namespace {

using namespace kestrine::ui;

constexpr int kStatuses[] = {200, 401, 500};

// The members of the list in a page's "data".
QJsonArray dataOf(const QJsonObject& page) { return page.value(QStringLiteral("data")).toArray(); }

size_t run(int reply, int status, const QByteArray& body) {
  const QString text = QString::fromUtf8(body);
  size_t n = 0;
  switch (reply) {
    case 0: {  // the shared books' profiles
      const QJsonObject page = _jsonDecodeRespMap(text, status);
      for (const QJsonValue& v : dataOf(page)) {
        if (const auto profile = AbProfile::fromJson(v.toObject())) n += static_cast<size_t>(profile->rule);
      }
      break;
    }
    case 1:  // a book's tags
      for (const QJsonValue& v : _jsonDecodeRespList(text, status)) {
        if (const auto tag = AbTag::fromJson(v.toObject())) n += tag->color;
      }
      break;
    case 2: {  // an edit of a book
      utils::HttpResponse response;
      response.statusCode = status;
      response.bodyBytes = body;
      const QString error = _jsonDecodeActionResp(response);
      // Only an empty 200 reply is a success; every other reply says what went wrong.
      if (error.isEmpty() != (status == 200 && body.isEmpty())) __builtin_trap();
      break;
    }
    case 3: {  // a page of a book's peers, the device groups, the users and the devices
      const QJsonObject page = _jsonDecodeRespMap(text, status);
      for (const QJsonValue& v : dataOf(page)) {
        const QJsonObject o = v.toObject();
        n += kestrine::models::decodePeer(o).has_value() + DeviceGroupPayload::fromJson(o).has_value() +
             UserPayload::fromJson(o).has_value() + PeerPayload::fromJson(o).has_value();
      }
      break;
    }
    case 4: {  // the single-sign-on query; its login reply once the provider answered
      const auto state = decodeSsoQueryReply(text);
      if (state && state->authBody) n += LoginResponse::fromJson(*state->authBody).has_value();
      break;
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  try {
    if (run(data[0] % 5, kStatuses[(data[0] / 5) % 3], body) == static_cast<size_t>(-1)) __builtin_trap();
  } catch (const AbRequestError& e) {
    // A body that is not the JSON asked for: the error says something.
    if (e.text().isEmpty() && !body.isEmpty()) __builtin_trap();
  }
  return 0;
}
