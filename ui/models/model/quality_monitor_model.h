// The values of the connection-quality overlay.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "generated_bridge/session_id.h"

namespace kestrine::ui::model {

class FFI;

struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

  bool show() const { return show_; }
  const QualityMonitorData& data() const { return data_; }

  QCoro::Task<void> checkShowQualityMonitor(bridge::SessionId sessionId);
  void updateQualityStatus(const QJsonObject& event);

 signals:
  void changed();

 private:
  QPointer<FFI> parent_;
  bool show_ = false;
  QualityMonitorData data_;
};

}  // namespace kestrine::ui::model
