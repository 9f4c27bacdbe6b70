// Address books of the account. Stand-in: logs what reaches it.
#pragma once

#include <QObject>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class AbModel : public QObject {
  Q_OBJECT
 public:
  AbModel() = default;
  void changePersonalHashPassword(const QString& id, const QString& hash) {
    // The hash is a secret of the peer: only its presence is logged.
    standinCall("AbModel.changePersonalHashPassword", id + (hash.isEmpty() ? QStringLiteral(" (no hash)") : QStringLiteral(" (hash)")));
  }
};

}  // namespace kestrine::ui::model
