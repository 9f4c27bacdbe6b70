#include "common/widgets/overlay/draggable_position.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

#include "models/shared_state.h"

namespace kestrine::ui::overlay {

QPointF parsePosition(const QString& text) {
  if (text.isEmpty()) return kUnsetPosition;
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return kUnsetPosition;
  bool okX = false, okY = false;
  const double x = parts[0].trimmed().toDouble(&okX);
  const double y = parts[1].trimmed().toDouble(&okY);
  if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) return kUnsetPosition;
  return {x, y};
}

QString decimalText(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15)
    return QString::number(value, 'f', 1);
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString positionText(QPointF position) {
  return decimalText(position.x()) + QLatin1Char(',') + decimalText(position.y());
}

void DraggableKeyPosition::load(PositionStore store, toolbar::TimerService& timers) {
  store_ = std::move(store);
  pos_ = parsePosition(store_.read ? store_.read(key_) : QString());
  debouncer_ = std::make_unique<toolbar::Debouncer<int>>(timers, std::chrono::milliseconds(kStoreDelayMs), 0,
                                                         [this](const int&) { this->store(); });
}

void DraggableKeyPosition::update(QPointF pos) {
  pos_ = pos;
  if (debouncer_) debouncer_->setValue(debouncer_->value() + 1);
}

void DraggableKeyPosition::store() {
  if (store_.write) store_.write(key_, positionText(pos_));
}

void DraggableKeyPosition::tryAdjust(double width, double height, double scale, QSizeF window) {
  double x = pos_.x(), y = pos_.y();
  if (x + width * scale > window.width()) x = window.width() - width * scale;
  if (y + height * scale > window.height() - kBottomMargin) y = window.height() - kBottomMargin - height * scale;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (QPointF(x, y) == pos_) return;
  update({x, y});
}

QPointF draggedPosition(QPointF pos, QPointF delta, QSizeF size, QSizeF window) {
  double x = pos.x() + delta.x();
  if (x + size.width() > window.width()) x = window.width() - size.width();
  else if (x < 0) x = 0;
  double y = pos.y() + delta.y();
  if (y + size.height() > window.height()) y = window.height() - size.height();
  else if (y < 0) y = 0;
  return {x, y};
}

void DraggablePositions::load(const PositionStore& store, toolbar::TimerService& timers) {
  chat.load(store, timers);
  mobile.load(store, timers);
  iOS.load(store, timers);
}

DraggablePositions& DraggablePositions::of(SharedStateRegistry& registry) {
  static const QString tag = QStringLiteral("draggable_positions");
  if (auto* p = registry.find<DraggablePositions>(tag)) return *p;
  registry.put(tag, std::make_unique<DraggablePositions>());
  return *registry.find<DraggablePositions>(tag);
}

}  // namespace kestrine::ui::overlay
