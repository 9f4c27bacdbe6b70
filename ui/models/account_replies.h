// What the account server's replies decode into: address-book profiles, tags, the error of a
// request, the reply bodies of lists and actions, and the single-sign-on query's answer. Pure functions over the reply texts, so the
// fuzz build reads them with Qt Core and Network alone.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <stdexcept>

#include "models/global/peer_values.h"
#include "models/json_read.h"
#include "utils/http_service.h"

namespace kestrine::ui {

struct AbProfile {
  QString guid, name, owner;
  std::optional<QJsonValue> info;
  int rule = 0;
  static models::Decoded<AbProfile> fromJson(const QJsonObject& object);
};

struct AbTag {
  QString name;
  quint32 color = 0;
  static models::Decoded<AbTag> fromJson(const QJsonObject& object);
};

// An address-book request that failed; `status` is that of the reply when one came.
class AbRequestError : public std::runtime_error {
 public:
  AbRequestError(const QString& text, std::optional<int> status)
      : std::runtime_error(text.toStdString()), text_(text), status_(status) {}
  const QString& text() const { return text_; }
  std::optional<int> status() const { return status_; }

 private:
  QString text_;
  std::optional<int> status_;
};

// The reply decoders of every address-book request. The first two raise AbRequestError.
QJsonObject _jsonDecodeRespMap(const QString& body, int status);
QJsonArray _jsonDecodeRespList(const QString& body, int status);
// "" is success, anything else the error text.
QString _jsonDecodeActionResp(const utils::HttpResponse& response);

// The single-sign-on query's answer: its state, or none when it is not a state object; a key
// present with the wrong type makes the whole answer unusable.
std::optional<models::SsoState> decodeSsoQueryReply(const QString& text);

}  // namespace kestrine::ui
