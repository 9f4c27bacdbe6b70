#include "models/server_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <exception>

#include "models/model/ffi.h"
#include "models/model/model_log.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcServerModel, "kestrine.ui.server_model")

QList<Client> decodeClients(const QString& text) {
  QList<Client> out;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    if (!id.isDouble() || id.toDouble() != double(id.toInt())) continue;
    out.append(Client{id.toInt(), o});
  }
  return out;
}

ServerModel::ServerModel(PlatformFFI& ffi, EventHandler dispatcher, model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), dispatcher_(std::move(dispatcher)), bundle_(bundle) {}

model::FFI* ServerModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

QCoro::Task<void> ServerModel::startService() {
  serviceStarted_ = true;
  ffi_.setEventCallback(dispatcher_);
  try {
    auto start = ffi_.bind().mainStartService();
    co_await std::move(start);
  } catch (const std::exception& e) {
    qCWarning(lcServerModel) << "start service:" << e.what();
  }
  auto reload = updateClientState();
  co_await std::move(reload);
}

QCoro::Task<void> ServerModel::updateClientState() {
  QString text;
  try {
    auto call = ffi_.bind().cmGetClientsState();
    text = co_await std::move(call);
  } catch (const std::exception& e) {
    qCWarning(lcServerModel) << "clients state:" << e.what();
    co_return;
  }
  clients_ = decodeClients(text);
  emit clientsChanged();
}

void ServerModel::addConnection(const QJsonObject& event) {
  model::standinCall("ServerModel.addConnection", model::eventText(event));
}

void ServerModel::onClientRemove(const QJsonObject& event) {
  model::standinCall("ServerModel.onClientRemove", model::eventText(event));
}

void ServerModel::updateVoiceCallState(const QJsonObject& event) {
  model::standinCall("ServerModel.updateVoiceCallState", model::eventText(event));
}

void ServerModel::setShowElevation(bool show) {
  model::standinCall("ServerModel.setShowElevation", show ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace kestrine::ui
