#include "common/widgets/peer_tab_page/peer_tab_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"
#include "models/peer_tab_model.h"

namespace kestrine::ui::peer_tab {

namespace {
constexpr int kTabWidth = 36;
constexpr int kIconSize = 18;
}

PeerTabButton::PeerTabButton(int tab, QWidget* parent) : QToolButton(parent), tab_(tab) {
  setFixedSize(kTabWidth, 32);
  setIconSize(QSize(kIconSize, kIconSize));
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setObjectName(QStringLiteral("peerTab%1").arg(tab));
}

bool PeerTabButton::event(QEvent* event) {
  // The name shows above the tab, clear of the list below.
  if (event->type() == QEvent::ToolTip) {
    const QPoint above = mapToGlobal(QPoint(0, -fontMetrics().height() - 12));
    QToolTip::showText(above, toolTip(), this);
    return true;
  }
  return QToolButton::event(event);
}

void PeerTabButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = current ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
  if (!current && underMouse()) {
    QColor bg = palette().color(QPalette::Highlight);
    bg.setAlpha(35);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 3, -1, -3), 6, 6);
  }
  const QIcon ic = peerGlyph(peerTabEntries()[tab_].glyph, ink, kIconSize);
  const QRect r((width() - kIconSize) / 2, (height() - kIconSize) / 2, kIconSize, kIconSize);
  ic.paint(&p, r);
  if (current) p.fillRect(QRect(0, height() - 2, width(), 2), ink);
}

PeerTabBar::PeerTabBar(model::PeerTabModel& tabs, Hooks hooks, QWidget* parent)
    : QWidget(parent), tabs_(&tabs), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("peerTabBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  row->addStretch(1);
  rebuild();
}

void PeerTabBar::rebuild() {
  if (!tabs_) return;
  const QList<int> shown = tabs_->visibleEnabledOrderedIndexs();
  QList<int> now;
  for (auto* b : buttons_) now << b->tab();
  auto* row = static_cast<QHBoxLayout*>(layout());
  if (now != shown) {
    for (auto* b : buttons_) {
      b->removeEventFilter(this);
      b->hide();
      b->deleteLater();
    }
    buttons_.clear();
    for (int tab : shown) {
      auto* b = new PeerTabButton(tab, this);
      b->setToolTip(tabs_->tabTooltip(tab));
      b->installEventFilter(this);
      row->insertWidget(static_cast<int>(buttons_.size()), b);
      buttons_ << b;
    }
  }
  for (auto* b : buttons_) {
    b->current = b->tab() == tabs_->currentTab();
    b->update();
  }
}

void PeerTabBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && hooks_.menu) {
    hooks_.menu(event->globalPosition().toPoint());
    return;
  }
  QWidget::mousePressEvent(event);
}

bool PeerTabBar::eventFilter(QObject* watched, QEvent* event) {
  auto* button = dynamic_cast<PeerTabButton*>(watched);
  if (!button || !buttons_.contains(button)) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::RightButton) {
        if (hooks_.menu) hooks_.menu(e->globalPosition().toPoint());
        return true;
      }
      if (e->button() == Qt::LeftButton) {
        pressed_ = static_cast<int>(buttons_.indexOf(button));
        pressAt_ = mapFromGlobal(e->globalPosition().toPoint());
        dragging_ = false;
      }
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (pressed_ < 0 || !(e->buttons() & Qt::LeftButton)) return false;
      const QPoint at = mapFromGlobal(e->globalPosition().toPoint());
      if (!dragging_ && std::abs(at.x() - pressAt_.x()) >= QApplication::startDragDistance()) dragging_ = true;
      if (dragging_) {
        button->raise();
        button->move(button->x() + (at.x() - pressAt_.x()), button->y());
        pressAt_.setX(at.x());
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || pressed_ < 0) return true;
      const int from = pressed_;
      pressed_ = -1;
      const QPoint at = mapFromGlobal(e->globalPosition().toPoint());
      if (dragging_) {
        dragging_ = false;
        // Gaps are counted among the other buttons' centres, the dragged one left out.
        int gap = 0;
        for (int i = 0; i < buttons_.size(); ++i) {
          if (i != from && at.x() > buttons_[i]->geometry().center().x()) ++gap;
        }
        const int to = gap >= from ? gap + 1 : gap;
        layout()->invalidate();
        if (tabs_ && to != from && to != from + 1) tabs_->reorder(from, to);
        else layout()->activate();
        return true;
      }
      if (button->rect().contains(button->mapFromGlobal(e->globalPosition().toPoint())) && hooks_.clicked) {
        hooks_.clicked(button->tab());
      }
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrine::ui::peer_tab
