// The peer tabs of the home page. Stand-in, built without tabs.
#pragma once

#include <QObject>

namespace kestrine::ui::model {

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  PeerTabModel() = default;
};

}  // namespace kestrine::ui::model
