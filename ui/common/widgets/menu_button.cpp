#include "common/widgets/menu_button.h"

#include "common/widgets/address_book/hover_tip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrine::ui::desktop {

MenuButton::MenuButton(std::function<void()> onPressed, QColor fillColor, QColor hoverColor, QWidget* icon,
                       const QString& tooltip, QMarginsF padding, QWidget* parent)
    : QWidget(parent),
      onPressed_(std::move(onPressed)),
      fillColor_(fillColor),
      hoverColor_(hoverColor),
      padding_(padding) {
  setAttribute(Qt::WA_Hover);
  setToolTip(tooltip);
  new address_book::HoverTip(this, kMenuButtonTipDelay);  // the tooltip after 300 ms
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(padding_.toMargins());
  if (icon) {
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(icon, 0, Qt::AlignCenter);
  }
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).marginsRemoved(padding_), 8, 8);
  p.fillPath(path, currentFill());
}

void MenuButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void MenuButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void MenuButton::mousePressEvent(QMouseEvent* e) {
  e->accept();
  pressed_ = e->button() == Qt::LeftButton;
}

void MenuButton::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const bool tap = pressed_ && rect().marginsRemoved(padding_.toMargins()).contains(e->position().toPoint());
  pressed_ = false;
  if (tap && onPressed_) onPressed_();
}

}  // namespace kestrine::ui::desktop
