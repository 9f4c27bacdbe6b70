#include "models/model/quality_monitor_model.h"

#include <QJsonDocument>
#include <QStringList>

#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor(bridge::SessionId sessionId) {
  QPointer<QualityMonitorModel> self(this);
  QPointer<FFI> bundle = parent_;
  if (!bundle) co_return;
  auto read = bundle->platform().bind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
  const std::optional<bool> on = co_await read;
  if (!self) co_return;
  const bool show = on.value_or(false);
  if (show == show_) co_return;
  show_ = show;
  emit changed();
}

void QualityMonitorModel::updateQualityStatus(const QJsonObject& e) {
  // A value of the wrong kind ends the update where it stands, without a notification.
  auto take = [&e](const char* key, std::optional<QString>& out) -> bool {
    const QJsonValue v = e.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    if (!v.toString().isEmpty()) out = v.toString();
    return true;
  };
  if (!take("speed", data_.speed)) return;
  std::optional<QString> fpsText;
  if (!take("fps", fpsText)) return;
  if (fpsText) {
    const QJsonDocument doc = QJsonDocument::fromJson(fpsText->toUtf8());
    if (!doc.isObject()) return;
    const QJsonObject byDisplay = doc.object();
    if (!parent_) {
      data_.fps.reset();
    } else {
      const PeerInfo& pi = parent_->ffiModel().pi();
      if (pi.currentDisplay == -1) {
        if (!byDisplay.isEmpty()) {
          QStringList values;
          for (int i = 0; i < pi.displays().size(); ++i)
            values << QString::number(byDisplay.value(QString::number(i)).toInt(0));
          data_.fps = values.join(QLatin1Char(' '));
        }
      } else if (const QString key = QString::number(pi.currentDisplay); byDisplay.contains(key)) {
        const QJsonValue v = byDisplay.value(key);
        data_.fps = v.isString() ? v.toString() : QString::number(v.toDouble());
      }
    }
  }
  if (!take("delay", data_.delay)) return;
  if (!take("target_bitrate", data_.targetBitrate)) return;
  if (!take("codec_format", data_.codecFormat)) return;
  if (!take("chroma", data_.chroma)) return;
  emit changed();
}

}  // namespace kestrine::ui::model
