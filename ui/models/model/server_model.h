// Incoming connections and the service status of the connection manager. Stand-in: logs the
// connection-manager events that reach it.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

class ServerModel : public QObject {
  Q_OBJECT
 public:
  explicit ServerModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  void addConnection(const QJsonObject& e) { standinCall("ServerModel.addConnection", eventText(e)); }
  void onClientRemove(const QJsonObject& e) { standinCall("ServerModel.onClientRemove", eventText(e)); }
  void updateVoiceCallState(const QJsonObject& e) { standinCall("ServerModel.updateVoiceCallState", eventText(e)); }
  void setShowElevation(bool show) {
    standinCall("ServerModel.setShowElevation", show ? QStringLiteral("true") : QStringLiteral("false"));
  }

 private:
  QPointer<FFI> parent_;
};

}  // namespace kestrine::ui::model
