// The incoming-connection side of the global bundle, as far as a window's start needs it: starting
// the service and the list of incoming clients.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "models/native_model.h"

namespace kestrine::ui {

namespace model {
class FFI;
}

// One incoming connection as cm_get_clients_state lists it.
struct Client {
  int id = 0;  // the connection id every cm_ call takes
  QJsonObject fields;
};

// The clients of cm_get_clients_state's JSON array; entries without an integer "id" are skipped.
QList<Client> decodeClients(const QString& text);

class ServerModel : public QObject {
  Q_OBJECT

 public:
  // `dispatcher` is the global bundle's handler of events nobody registered for; `bundle` the model
  // bundle that owns the model, when one does.
  explicit ServerModel(PlatformFFI& ffi, EventHandler dispatcher = {}, model::FFI* bundle = nullptr,
                       QObject* parent = nullptr);

  // Marks the service started, makes the dispatcher the fallback handler, asks the core to start
  // the service and reloads the clients.
  QCoro::Task<void> startService();
  QCoro::Task<void> updateClientState();

  bool serviceStarted() const { return serviceStarted_; }
  const QList<Client>& clients() const { return clients_; }
  // Set at start from "hide_cm".
  bool hideCm = false;
  model::FFI* bundle() const;

  // The connection-manager events of a session; logged until the connection manager is built.
  void addConnection(const QJsonObject& event);
  void onClientRemove(const QJsonObject& event);
  void updateVoiceCallState(const QJsonObject& event);
  void setShowElevation(bool show);

 signals:
  void clientsChanged();

 private:
  PlatformFFI& ffi_;
  EventHandler dispatcher_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  bool serviceStarted_ = false;
  QList<Client> clients_;
};

}  // namespace kestrine::ui
