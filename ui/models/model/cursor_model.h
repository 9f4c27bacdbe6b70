// The remote cursor. Stand-in: keeps its position and display origin, logs the rest.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "generated_bridge/event_to_ui.h"
#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

class CursorModel : public QObject {
  Q_OBJECT
 public:
  explicit CursorModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

  QString peerId;
  double x = -10000;
  double y = -10000;

  QCoro::Task<void> updateCursorPosition(QJsonObject e, QString peerId) {
    standinCall("CursorModel.updateCursorPosition", eventText(e) + QLatin1Char(' ') + peerId);
    co_return;
  }
  void updateCursorId(const QJsonObject& e) { standinCall("CursorModel.updateCursorId", eventText(e)); }
  QCoro::Task<void> updateCursorData(bridge::EventToUI::Cursor cursor) {
    standinCall("CursorModel.updateCursorData", QStringLiteral("%1 %2x%3").arg(cursor.id).arg(cursor.width).arg(cursor.height));
    co_return;
  }
  void updateDisplayOrigin(double originX, double originY) {
    standinCall("CursorModel.updateDisplayOrigin", QStringLiteral("%1,%2").arg(originX).arg(originY));
  }
  void clear() { standinCall("CursorModel.clear"); }

 private:
  QPointer<FFI> parent_;
};

}  // namespace kestrine::ui::model
