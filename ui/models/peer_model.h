// The peer record every peer list shares, and `Peers`, the list behind one peer tab. Records are
// held by shared pointer: two lists (a tab and the model that feeds it) hold the same records, so
// an online mark set through one is seen by the other. Everything runs on the instance's loop.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "models/global/peer_values.h"
#include "models/json_read.h"

namespace kestrine::ui {

class PlatformFFI;

// No equality of its own: two records are the same only when they are the same object.
struct Peer : models::Peer {
  bool online = false;  // never read from nor written to any JSON form

  // Reads every form; a present value of the wrong type fails. Always offline.
  static models::Decoded<std::shared_ptr<Peer>> fromJson(const QJsonObject& object);
  static std::shared_ptr<Peer> copy(const Peer& other);  // online included; a tag list of its own
  static std::shared_ptr<Peer> empty();

  // The fifteen keys of the full form, "forceAlwaysRelay" as the text "true" or "false".
  nlohmann::ordered_json toJson() const;
  // The address-book form; "hash" last and only when asked.
  nlohmann::ordered_json toCustomJson(bool includingHash) const;
  // The alias unless it is empty, else the id.
  QString getId() const;
};

using PeerList = QList<std::shared_ptr<Peer>>;
using PeerListPtr = std::shared_ptr<PeerList>;

enum class UpdateEvent { load, online };

class Peers : public QObject {
  Q_OBJECT

 public:
  // The source's list object itself when there is a source (not a copy of it).
  using PeerSource = std::function<PeerListPtr()>;

  // Registers the two handlers with the instance's registry, where the first model registered
  // under a name and tag keeps the events; the handlers stay for the instance's life.
  Peers(PlatformFFI& ffi, PeerSource peerSource, QString loadEventName, QString handlerTag, QObject* parent = nullptr);

  const PeerListPtr& peers() const { return peers_; }
  const QStringList& ids() const { return ids_; }
  UpdateEvent lastEvent() const { return lastEvent_; }
  const QString& loadEventName() const { return loadEventName_; }
  const QString& handlerTag() const { return handlerTag_; }

  // The handlers; a missing or mistyped member throws before anything changes.
  void updatePeers(const QJsonObject& event);
  void updateOnlineState(const QJsonObject& event);

 signals:
  void changed();

 private:
  PeerListPtr fromSource() const;

  PeerSource peerSource_;
  QString loadEventName_;
  QString handlerTag_;
  PeerListPtr peers_;
  QStringList ids_;
  UpdateEvent lastEvent_ = UpdateEvent::load;
};

// A peer-list text read record by record: a record that does not read is skipped (and counted),
// the others kept in order. An empty text is the empty list; a text that is not a list fails.
struct DecodedPeers {
  PeerList peers;
  int skipped = 0;
  QString firstSkipReason;
};
models::Decoded<DecodedPeers> decodePeers(const QString& text);

}  // namespace kestrine::ui
