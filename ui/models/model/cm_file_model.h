// The connection manager's file-transfer log. Stand-in: logs the entries that reach it.
#pragma once

#include <QJsonObject>
#include <QObject>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  CmFileModel() = default;
  void onFileTransferLog(const QJsonObject& e) { standinCall("CmFileModel.onFileTransferLog", eventText(e)); }
  // The connection whose log the side page shows.
  void updateCurrentClientId(int connId) { standinCall("CmFileModel.updateCurrentClientId", QString::number(connId)); }
};

}  // namespace kestrine::ui::model
