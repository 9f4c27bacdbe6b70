#include "desktop/widgets/button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "utils/text_helpers.h"
#include "common/widgets/popup_menu.h"

namespace kestrine::ui::desktop {

namespace {
constexpr QRgb kBlue = 0xFF0071FF, kHoverBorder = 0xFF999999, kDividerColor = 0xC8B1AFAF;
constexpr int kPadding = 8, kSidePadding = 12, kMaxFont = 20, kMinFont = 12;
}  // namespace

FixedWidthButton::FixedWidthButton(PlatformFFI& ffi, const QString& label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), text_(translate(ffi, label)), onTap_(std::move(onTap)) {
  setFixedWidth(kWidth);
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPadding + kSidePadding, kPadding, kPadding + kSidePadding, kPadding);
  label_ = new QLabel(text_);
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignCenter);
  row->addWidget(label_, 0, Qt::AlignCenter);
  fitLabel();
  connect(&hovered_, &utils::ObservableFlag::changed, this, qOverload<>(&QWidget::update));
  connect(&pressed_, &utils::ObservableFlag::changed, this, qOverload<>(&QWidget::update));
}

void FixedWidthButton::fitLabel() {
  const int room = kWidth - 2 * (kPadding + kSidePadding);
  QFont font = label_->font();
  int size = kMaxFont;
  for (; size > kMinFont; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(text_) <= room) break;
  }
  font.setPixelSize(size);
  label_->setFont(font);
  setTextColor(label_, Qt::white);
}

QColor FixedWidthButton::fillColor() const { return pressed_.value() ? QColor::fromRgba(kBlue) : QColor(Qt::transparent); }

QColor FixedWidthButton::borderColor() const {
  if (pressed_.value()) return QColor::fromRgba(kBlue);
  return hovered_.value() ? QColor::fromRgba(kHoverBorder) : QColor(Qt::white);
}

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, fillColor());
  p.setPen(QPen(borderColor(), 1));
  p.drawPath(path);
}

void FixedWidthButton::enterEvent(QEnterEvent*) { hovered_.set(true); }
void FixedWidthButton::leaveEvent(QEvent*) {
  hovered_.set(false);
  pressed_.set(false);  // a tap that leaves is cancelled
}

void FixedWidthButton::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton) pressed_.set(true);
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const bool tap = pressed_.value() && rect().contains(e->position().toPoint());
  pressed_.set(false);
  if (tap && onTap_) onTap_();
}

DraggableDivider::DraggableDivider(std::function<void(double)> onDrag, QMarginsF padding, QWidget* parent)
    : QWidget(parent), onDrag_(std::move(onDrag)), padding_(padding) {
  setFixedWidth(static_cast<int>(1 + padding_.left() + padding_.right()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setCursor(Qt::SplitHCursor);
}

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(padding_.left(), padding_.top(), 1, height() - padding_.top() - padding_.bottom()),
             QColor::fromRgba(kDividerColor));
}

void DraggableDivider::mousePressEvent(QMouseEvent* e) {
  e->accept();
  dragging_ = true;
  lastX_ = e->position().x();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!dragging_ || e->buttons() == Qt::NoButton) return;
  const double x = e->position().x();
  const double dx = x - lastX_;
  lastX_ = x;
  if (onDrag_) onDrag_(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  dragging_ = false;
}

}  // namespace kestrine::ui::desktop
