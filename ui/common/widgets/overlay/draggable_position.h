// Stored places of the draggable overlays (the chat window, the mobile action bar), kept in the
// local UI options as "x,y" and written 500 ms after the last move, so a drag costs one write.
#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/toolbar/debouncer.h"

namespace kestrine::ui {
class SharedStateRegistry;
}

namespace kestrine::ui::overlay {

inline constexpr QPointF kUnsetPosition{-999999, -999999};
inline constexpr double kBottomMargin = 28;
inline constexpr int kStoreDelayMs = 500;

// The stored text of a place; empty, malformed or non-numeric text gives the unset marker.
QPointF parsePosition(const QString& text);
// Each value as a decimal; integral values keep ".0".
QString positionText(QPointF position);
QString decimalText(double value);

// Where to read and write the options.
struct PositionStore {
  std::function<QString(const QString& key)> read;
  std::function<void(const QString& key, const QString& value)> write;
};

class DraggableKeyPosition {
 public:
  explicit DraggableKeyPosition(QString key) : key_(std::move(key)) {}

  const QString& key() const { return key_; }
  QPointF pos() const { return pos_; }
  bool isInvalid() const { return pos_ == kUnsetPosition; }
  bool loaded() const { return debouncer_ != nullptr; }

  void load(PositionStore store, toolbar::TimerService& timers);
  // Must come after load; the write follows 500 ms after the last change.
  void update(QPointF pos);
  // Pulls the place back into a window of the given size, keeping 28 pixels free at the bottom.
  void tryAdjust(double width, double height, double scale, QSizeF window);

 private:
  void store();

  QString key_;
  QPointF pos_ = kUnsetPosition;
  PositionStore store_;
  std::unique_ptr<toolbar::Debouncer<int>> debouncer_;
};

// A drag step of an overlay of the given size: kept inside the window, with no bottom margin.
QPointF draggedPosition(QPointF pos, QPointF delta, QSizeF size, QSizeF window);

// The positions of one UI instance, made on first use.
class DraggablePositions : public QObject {
  Q_OBJECT
 public:
  DraggableKeyPosition chat{QStringLiteral("draggablePositionChat")};
  DraggableKeyPosition mobile{QStringLiteral("draggablePositionMobile")};
  DraggableKeyPosition iOS{QStringLiteral("draggablePositionIOS")};

  void load(const PositionStore& store, toolbar::TimerService& timers);
  static DraggablePositions& of(SharedStateRegistry& registry);
};

}  // namespace kestrine::ui::overlay
