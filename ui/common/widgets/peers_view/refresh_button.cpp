#include "common/widgets/peers_view/refresh_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kestrine::ui {

HoverIconButton::HoverIconButton(const QIcon& icon, const QString& tooltip, std::function<void(QPoint)> onPress,
                                 QWidget* parent)
    : QToolButton(parent), onPress_(std::move(onPress)) {
  setIcon(icon);
  setIconSize(QSize(kIconSize, kIconSize));
  setToolTip(tooltip);
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void HoverIconButton::highlightWhenFalse(utils::ObservableFlag* flag) {
  flag_ = flag;
  if (flag) connect(flag, &utils::ObservableFlag::changed, this, [this] { update(); });
  update();
}

bool HoverIconButton::highlighted() const { return hovered_ || (flag_ && !flag_->value()); }

void HoverIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (highlighted()) {
    QColor bg = palette().color(QPalette::Highlight);
    bg.setAlpha(45);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
  QPixmap pm = icon().pixmap(iconSize(), devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
  if (inkFollowsText_ && !pm.isNull()) {
    QPainter ink(&pm);
    ink.setCompositionMode(QPainter::CompositionMode_SourceIn);
    ink.fillRect(pm.rect(), palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
  }
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  p.drawPixmap(QPointF(-iconSize().width() / 2.0, -iconSize().height() / 2.0), pm);
}

void HoverIconButton::mouseReleaseEvent(QMouseEvent* event) {
  QToolButton::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress_) {
    onPress_(event->globalPosition().toPoint());
  }
}

void HoverIconButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QToolButton::enterEvent(event);
}

void HoverIconButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QToolButton::leaveEvent(event);
}

RefreshButton::RefreshButton(utils::ObservableFlag* spinning, std::function<void()> onPress, const QIcon& icon,
                             const QString& tooltip, QWidget* parent)
    : HoverIconButton(icon, tooltip, {}, parent), spinning_(spinning) {
  onPress_ = [this, press = std::move(onPress)](QPoint) {
    turnOnce();
    if (press) press();
  };
  turn_.setStartValue(0.0);
  turn_.setEndValue(360.0);
  turn_.setDuration(kTurnMs);
  connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  // A load still running at the end of a turn starts the next one, so the icon stops upright.
  connect(&turn_, &QVariantAnimation::finished, this, [this] {
    angle_ = 0;
    update();
    if (spinning_ && spinning_->value()) turnOnce();
  });
  if (spinning_) {
    connect(spinning_, &utils::ObservableFlag::changed, this, [this] {
      if (spinning_->value() && !turning()) turnOnce();
    });
    if (spinning_->value()) turnOnce();
  }
}

void RefreshButton::turnOnce() {
  if (turning()) return;
  ++turnsStarted_;
  turn_.start();
}

}  // namespace kestrine::ui
