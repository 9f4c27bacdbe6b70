// What the UI knows about elevating the session on a Windows peer.
#pragma once

#include <QObject>

#include "models/model/peer_info.h"

namespace kestrine::ui::model {

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  ElevationModel() = default;
  bool canElevate = false;
  bool portableServiceRunning = false;

  void onPeerInfo(const PeerInfo& pi) {
    canElevate = pi.platform == QLatin1String("Windows") && !pi.sasEnabled;
    portableServiceRunning = false;
  }
};

}  // namespace kestrine::ui::model
